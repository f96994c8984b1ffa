// Addresses and signatures of every API call. Expected digests were computed outside the code
// with `printf '%s' 'mavrotq3071|…' | md5sum`.
#include "LogMask.h"
#include "URLManager.h"

#include <QtTest>

class TestURLManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void calls_data();
    void calls();
    void emptySessionIdStillSigns();
    void valuesAreEncodedButSignedRaw();
    void signUrlAppendsToAnyAddress();
    void browserPages();
    void loggedTextKeepsNoSecret_data();
    void loggedTextKeepsNoSecret();

private:
    QString sid = QStringLiteral("s1");
};

void TestURLManager::initTestCase()
{
    qputenv("TAMIX_API_URL", "http://school.test:8080/");
}

void TestURLManager::calls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");

    const URLManager urls([this] { return sid; });
    const QString base = QStringLiteral("http://school.test:8080");
    QTest::newRow("session id")
        << urls.getSessionIdUrl()
        << base + "/foreuser_app/getSessionId/?sign=e2f24205939b9a4dd98989bc83c9f1db";
    QTest::newRow("register") << urls.getRegisterUrl("u1", "secret1", "secret1")
                              << base +
                                     "/foreuser_app/doregister/?key=s1&username=u1&password=secret1"
                                     "&repassword=secret1&register_site=3&register_client=5"
                                     "&sign=72166755adab8349849a3bab2e3f2507";
    QTest::newRow("forget") << urls.getForgetUrl("u1", "old1", "new123", "new124")
                            << base + "/foreuser_app/doforget/?key=s1&username=u1&old_pwd=old1"
                                      "&new_pwd=new123&new_repwd=new124"
                                      "&sign=461b3946316b540ba8410a57c89cfb0f";
    QTest::newRow("course info page")
        << urls.getMyCourseInfoForPcUrl("42")
        << base + "/course_app/GetMyCourseInfoForPc/?key=s1&class_id=42"
                  "&sign=95c50b6361e0687f3da9c3497778f699";
    QTest::newRow("course download info")
        << urls.getMyCourseInfoForPcDownLoadUrl("42")
        << base + "/course_app/GetMyCourseInfoForPcDownLoad/?key=s1&class_id=42"
                  "&sign=95c50b6361e0687f3da9c3497778f699";
    QTest::newRow("keys and url") << urls.getKeysAndUrlByLidUrl("42", "7", "2")
                                  << base + "/course_app/GetKeysAndUrlByLid/?key=s1&class_id=42"
                                            "&lesson_id=7&c_type=2"
                                            "&sign=08e5a7f0e40e90ae47d171245cd18706";
    QTest::newRow("learning status") << urls.pushLearnStatusUrl("42", "7", "1", "2")
                                     << base + "/course_app/PushLearnStatus/?key=s1&class_id=42"
                                               "&lesson_id=7&stutas=1&c_type=2"
                                               "&sign=dfbb1a03b9b616850b94c39d21857468";
    QTest::newRow("version check")
        << urls.getPcUpdateUrl()
        << base + "/course_app/getPcUpdate/?key=s1&type_client=vospen_app"
                  "&sign=4c25c3dffe4576ccc383c01987eae36d";
    QTest::newRow("chinese user name signs as ?")
        << urls.getLoginUrl(QStringLiteral("张三"), "pw")
        << base + "/foreuser_app/dologin/?key=s1&password=pw&username=%E5%BC%A0%E4%B8%89"
                  "&sign=c72c6e84bae18a0dcb570bdd183d479d";
}

void TestURLManager::calls()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(url, expected);
}

void TestURLManager::emptySessionIdStillSigns()
{
    const URLManager urls([] { return QString(); });
    QCOMPARE(urls.getMyCourseListUrl(),
             QStringLiteral("http://school.test:8080/course_app/GetMyCourseList/?key="
                            "&sign=2e56c3ad5b807e99ed03b7c76f25500e"));

    QString current = QStringLiteral("abc");
    const URLManager later([&current] { return current; });
    QCOMPARE(later.getMyCourseListUrl(),
             QStringLiteral("http://school.test:8080/course_app/GetMyCourseList/?key=abc"
                            "&sign=420efc011c5ae484662c9fb097814110"));
}

void TestURLManager::valuesAreEncodedButSignedRaw()
{
    const URLManager urls([this] { return sid; });
    const QString url = urls.getLoginUrl("13800000000", "p&w+#%");
    QVERIFY2(url.endsWith("/foreuser_app/dologin/?key=s1&password=p%26w%2B%23%25"
                          "&username=13800000000&sign=debe5001e3d56b27c48459c9bb237ce0"),
             qPrintable(url));
    // The parsed address must give the server the raw password back.
    const QUrlQuery query(QUrl(url, QUrl::TolerantMode));
    QCOMPARE(query.queryItemValue("password", QUrl::FullyDecoded), QStringLiteral("p&w+#%"));
}

void TestURLManager::signUrlAppendsToAnyAddress()
{
    const URLManager urls([this] { return sid; });
    QCOMPARE(urls.signUrl("http://school.test:8080/page/my"),
             QStringLiteral("http://school.test:8080/page/my/?key=s1"
                            "&sign=dd0f7ab2166248f8b4ae7a732d10a474"));
    QCOMPARE(urls.signUrl("http://h/p/"),
             QStringLiteral("http://h/p//?key=s1&sign=dd0f7ab2166248f8b4ae7a732d10a474"));
}

void TestURLManager::browserPages()
{
    const URLManager urls([this] { return sid; });
    QCOMPARE(urls.siteUrl(), QStringLiteral("http://school.test:8080"));
    QCOMPARE(urls.helpUrl(), QStringLiteral("http://school.test:8080/help/index/from/pc"));
    QCOMPARE(urls.feedbackUrl(QString()),
             QStringLiteral("http://school.test:8080/suggest/index/feedback_type/1/is_from/5/uid/1"
                            "/version/1.1.4"));
    QCOMPARE(urls.feedbackUrl("88"),
             QStringLiteral("http://school.test:8080/suggest/index/feedback_type/1/is_from/5/uid/88"
                            "/version/1.1.4"));
}

void TestURLManager::loggedTextKeepsNoSecret_data()
{
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("kept");
    const QString secretSid = QStringLiteral("SID-77");
    const URLManager urls([secretSid] { return secretSid; });
    QTest::newRow("login address") << LogMask::url(urls.getLoginUrl("u1", "pw-secret"))
                                   << "/foreuser_app/dologin/?key=***&password=***&username=u1";
    QTest::newRow("signed page address")
        << LogMask::url(urls.signUrl("http://school.test:8080/page/my")) << "/page/my/?key=***";
    QTest::newRow("segment address with a token")
        << LogMask::url(QStringLiteral("http://cdn.test/s/seg1.ts?token=SID-77&e=1"))
        << "seg1.ts?token=***&e=1";
    QTest::newRow("answer") << LogMask::text(
                                   R"({"flag":"1","data":{"sid":"SID-77","keys":"pw-secret"}})")
                            << R"("flag":"1")";
    QTest::newRow("script message")
        << LogMask::text("Uncaught TypeError http://school.test/my/?key=SID-77&sign=pw-secret 12")
        << "Uncaught TypeError http://school.test/my/?key=***&sign=*** 12";
    QTest::newRow("quoted and spaced assignments")
        << LogMask::text(R"(password="pw-secret" pwd='SID-77' token = SID-77 e=1)") << "e=1";
    QTest::newRow("credentials of an address inside text")
        << LogMask::text("fetch failed: http://u1:pw-secret@school.test/a?x=1")
        << "school.test/a?x=1";
    QTest::newRow("fragment of an address")
        << LogMask::url(QStringLiteral("http://school.test/p#key=SID-77&v=2")) << "#key=***&v=2";
}

void TestURLManager::loggedTextKeepsNoSecret()
{
    QFETCH(QString, logged);
    QFETCH(QString, kept);
    QVERIFY2(!logged.contains("SID-77") && !logged.contains("pw-secret"), qPrintable(logged));
    QVERIFY2(logged.contains(kept), qPrintable(logged));
}

QTEST_GUILESS_MAIN(TestURLManager)
#include "tst_urlmanager.moc"
