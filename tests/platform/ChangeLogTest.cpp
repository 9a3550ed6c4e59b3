// The change-log feed: read from a file URL or a feed that answers late; unreachable without a word
// to the operator.
#include <gtest/gtest.h>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

#include "platform/changelog/ChangeLog.h"
#include "platform/tools/Threads.h"
#include "support/ScriptedInteraction.h"
#include "support/TestEnv.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

namespace {

RSSCL_AppRecord Record(const QString& feed) {
    RSSCL_AppRecord r;
    r.feedUrl = feed;
    r.pageUrl = QStringLiteral("https://www.drovane.example/kelvaro/changelog");
    r.appName = QStringLiteral("Kelvaro");
    r.appVersion = QStringLiteral("4.2.1");
    r.userAgent = QStringLiteral("Kelvaro/4.2.1");
    return r;
}

void WaitUntilDone() {
    QDeadlineTimer deadline(10000);
    while (RSSCL_IsFetching() && !deadline.hasExpired()) {
        QTest::qWait(10);
    }
}

const char kFeed[] = R"(<?xml version="1.0"?>
<rss version="2.0"><channel><title>Kelvaro news</title>
<item><title>Kelvaro 4.2.1</title><link>https://www.drovane.example/4.2.1</link>
<description>&lt;p&gt;Faster &lt;b&gt;contours&lt;/b&gt;&lt;/p&gt;</description><pubDate>Mon, 01 Jan 2024 10:00:00 GMT</pubDate></item>
<item><title>Kelvaro 4.2.0</title><description>First release</description></item>
</channel></rss>)";

// A feed of two items in a temporary folder; its path.
QString WriteFeed(const char* folder) {
    QString path = kvtest::NewTempFolder(folder) + "/changelog.rss";
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kFeed);
    return path;
}

// A feed server on 127.0.0.1, on this thread, that answers a request with the feed a while after
// it came.
class LateFeed {
public:
    explicit LateFeed(int delayMs) {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this, delayMs] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QPointer<QTcpSocket> client = socket;
                QTimer::singleShot(delayMs, &m_server, [this, client] { Answer(client); });
            }
        });
    }
    QString Url() const {
        return QStringLiteral("http://127.0.0.1:%1/changelog.rss").arg(m_server.serverPort());
    }
    bool Answered() const { return m_answered; }

private:
    void Answer(QTcpSocket* client) {
        if (!client) {
            return;
        }
        const QByteArray body(kFeed);
        client->write(
            "HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nConnection: close\r\n"
            "Content-Length: " +
            QByteArray::number(body.size()) + "\r\n\r\n" + body);
        client->disconnectFromHost();
        m_answered = true;
    }

    QTcpServer m_server;
    bool m_answered = false;
};

// The text the change-log window shows once a fetch it started has ended; then it is closed.
QString ShownNews(kvtest::ScriptedInteraction& ui) {
    QString shown;
    ui.AnswerModal([&](QDialog& dialog) {
        WaitUntilDone();
        if (auto* browser = dialog.findChild<QTextBrowser*>()) {
            shown = browser->toPlainText();
        }
        return IDCANCEL;
    });
    RSSCL_ShowChangeLogDlg();
    return shown;
}

TEST(ChangeLog, ReadsTheNewsOfAFeed) {
    if (kv::ProgramThreads() < 2) {
        GTEST_SKIP() << "one processor: the window fetches the news";
    }
    const QString path = WriteFeed("feed");
    kvtest::ScriptedInteraction ui;
    ASSERT_EQ(RSSCL_Init(Record(QUrl::fromLocalFile(path).toString()), nullptr, 0), 0);
    ASSERT_EQ(RSSCL_GrabRSS(0, nullptr, 5000), 1);
    WaitUntilDone();
    QList<RSSCL_Item> items = RSSCL_GetItems();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].title, QStringLiteral("Kelvaro 4.2.1"));
    EXPECT_EQ(items[0].text, QStringLiteral("Faster contours"));
    EXPECT_EQ(items[0].link, QStringLiteral("https://www.drovane.example/4.2.1"));
    EXPECT_EQ(items[1].text, QStringLiteral("First release"));

    EXPECT_TRUE(ShownNews(ui).contains("Kelvaro 4.2.0"));
    EXPECT_TRUE(ui.Messages().empty());
    RSSCL_Uninit();
}

// With one processor the fetch starts no thread until the window opens, which shows its news.
TEST(ChangeLog, WithOneProcessorTheWindowFetchesTheNews) {
    const QString path = WriteFeed("unfetched");
    const kvtest::ProcessorsScope one(1);
    kvtest::ScriptedInteraction ui;
    ASSERT_EQ(RSSCL_Init(Record(QUrl::fromLocalFile(path).toString()), nullptr, 0), 0);
    ASSERT_EQ(RSSCL_GrabRSS(0, nullptr, 5000), 1);
    EXPECT_EQ(RSSCL_IsFetching(), 0);
    const QString shown = ShownNews(ui);
    EXPECT_TRUE(shown.contains("Faster contours")) << shown.toStdString();
    EXPECT_EQ(RSSCL_IsFetching(), 0);
    EXPECT_EQ(RSSCL_GetItems().size(), 2);
    EXPECT_TRUE(ui.Messages().empty());
    RSSCL_Uninit();
}

// With one processor and a feed that answers late, the window shows at once and the program takes
// input while the fetch runs; the news appear in the open window when they come.
TEST(ChangeLog, WithOneProcessorTheWindowShowsAtOnceAndTheNewsWhenTheyCome) {
    const kvtest::ProcessorsScope one(1);
    ASSERT_EQ(kv::ProgramThreads(), 1);
    LateFeed feed(1500);
    kvtest::ScriptedInteraction ui;
    ASSERT_EQ(RSSCL_Init(Record(feed.Url()), nullptr, 0), 0);
    ASSERT_EQ(RSSCL_GrabRSS(0, nullptr, 5000), 1);
    EXPECT_EQ(RSSCL_IsFetching(), 0);
    bool answeredWhenShown = true, ticked = false;
    QString waiting, shown;
    qint64 shownAfterMs = -1;
    QElapsedTimer clock;
    ui.AnswerModal([&](QDialog& dialog) {
        shownAfterMs = clock.elapsed();
        answeredWhenShown = feed.Answered();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(RSSCL_IsFetching(), 1);
        auto* browser = dialog.findChild<QTextBrowser*>();
        if (!browser) {
            ADD_FAILURE() << "no news pane";
            return IDCANCEL;
        }
        waiting = browser->toPlainText();
        // The event loop runs on: a timer fires and a key reaches the window before the answer.
        QTimer::singleShot(10, [&] { ticked = true; });
        QTest::keyClick(browser, Qt::Key_End);
        QTest::qWait(100);
        EXPECT_TRUE(ticked);
        EXPECT_FALSE(feed.Answered());
        QDeadlineTimer deadline(10000);
        while (!browser->toPlainText().contains("Faster contours") && !deadline.hasExpired()) {
            QTest::qWait(10);
        }
        shown = browser->toPlainText();
        return IDCANCEL;
    });
    clock.start();
    RSSCL_ShowChangeLogDlg();
    EXPECT_FALSE(answeredWhenShown);
    EXPECT_LT(shownAfterMs, 1000);
    EXPECT_TRUE(waiting.contains("Looking for news")) << waiting.toStdString();
    EXPECT_TRUE(shown.contains("Faster contours")) << shown.toStdString();
    EXPECT_EQ(RSSCL_GetItems().size(), 2);
    EXPECT_TRUE(ui.Messages().empty());
    RSSCL_Uninit();
}

TEST(ChangeLog, WithoutANetworkNothingIsSaidAndStartUpGoesOn) {
    kvtest::ScriptedInteraction ui;
    // Nothing listens on port 1 of this machine: the fetch fails as it would without a network.
    ASSERT_EQ(RSSCL_Init(Record(QStringLiteral("http://127.0.0.1:1/changelog.rss")), nullptr, 0), 0);
    ASSERT_EQ(RSSCL_GrabRSS(0, nullptr, 5000), 1);
    // The call came back before the fetch ended: it never waits for the network.
    EXPECT_EQ(RSSCL_IsFetching(), 1);
    WaitUntilDone();
    EXPECT_EQ(RSSCL_IsFetching(), 0);
    EXPECT_TRUE(RSSCL_GetItems().isEmpty());
    EXPECT_TRUE(ui.Messages().empty());
    RSSCL_Uninit();
}

TEST(ChangeLog, ARecordWithoutAFeedAddressFetchesNothing) {
    EXPECT_NE(RSSCL_Init(Record(QString()), nullptr, 0), 0);
    EXPECT_EQ(RSSCL_GrabRSS(0, nullptr, 5000), 0);
    EXPECT_EQ(RSSCL_IsFetching(), 0);
}

TEST(ChangeLog, SomethingThatIsNotAFeedLeavesTheNewsEmpty) {
    QString path = kvtest::NewTempFolder("notfeed") + "/page.html";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<html><body>maintenance</body></html>");
    f.close();
    kvtest::ScriptedInteraction ui;
    ASSERT_EQ(RSSCL_Init(Record(QUrl::fromLocalFile(path).toString()), nullptr, 0), 0);
    RSSCL_GrabRSS(0, nullptr, 5000);
    WaitUntilDone();
    EXPECT_TRUE(RSSCL_GetItems().isEmpty());
    EXPECT_TRUE(ui.Messages().empty());
    RSSCL_Uninit();
}

}  // namespace
