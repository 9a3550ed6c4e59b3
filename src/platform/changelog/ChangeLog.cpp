/*
 * Keeps one shared feed state behind the RSSCL functions. RSSCL_Init stores the record and parent
 * window and checks the feed address. RSSCL_GrabRSS starts an asynchronous GET, or on a
 * one-processor process marks it for RSSCL_ShowChangeLogDlg to start. OnFinished parses the reply
 * as RSS 2.0 and replaces the items only when parsing succeeds, so a failed fetch keeps the
 * earlier news. The window renders the items as HTML and renders them again when a running reply
 * finishes. RSSCL_Uninit stops the reply before deleting the network manager.
 */
#include "platform/changelog/ChangeLog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocumentFragment>
#include <QUrl>
#include <QVBoxLayout>
#include <QXmlStreamReader>

#include "platform/tools/Threads.h"
#include "platform/ui/KvDialog.h"

namespace {

// fetching is set by StartFetch and cleared by OnFinished for the current reply or by
// RSSCL_Uninit. A positive deferredTimeoutMs marks a fetch owed to the window and holds its
// timeout.
struct FeedState {
    RSSCL_AppRecord record;
    QPointer<QWidget> mainWindow;
    QPointer<QNetworkAccessManager> network;
    QPointer<QNetworkReply> reply;
    QList<RSSCL_Item> items;
    bool initialised = false;
    bool fetching = false;
    int deferredTimeoutMs = 0;  // a fetch asked for and left to the window (one processor)
};

// A function-local static, built on first use and shared by every function here for the life of
// the process.
FeedState& State() {
    static FeedState state;
    return state;
}

QString PlainText(const QString& html) {
    return QTextDocumentFragment::fromHtml(html).toPlainText().trimmed();
}

// Reads the items of an RSS 2.0 document; false when it is not one.
bool ParseFeed(const QByteArray& data, QList<RSSCL_Item>* items) {
    QXmlStreamReader xml(data);
    QList<RSSCL_Item> found;
    bool sawRss = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            continue;
        }
        if (xml.name() == QLatin1String("rss")) {
            sawRss = true;
        } else if (xml.name() == QLatin1String("item")) {
            RSSCL_Item item;
            // Stops at the item's end tag or at the end of the data; a document cut short inside
            // an item is then rejected at the error check below.
            while (!(xml.isEndElement() && xml.name() == QLatin1String("item")) && !xml.atEnd()) {
                xml.readNext();
                if (!xml.isStartElement()) {
                    continue;
                }
                if (xml.name() == QLatin1String("title")) {
                    item.title = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
                } else if (xml.name() == QLatin1String("link")) {
                    item.link = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
                } else if (xml.name() == QLatin1String("description")) {
                    item.text = PlainText(xml.readElementText(QXmlStreamReader::IncludeChildElements));
                } else if (xml.name() == QLatin1String("pubDate")) {
                    item.date = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
                }
            }
            found << item;
        }
    }
    // An XML error, or a document without an rss element such as an HTML page, returns false and
    // leaves *items untouched.
    if (xml.hasError() || !sawRss) {
        return false;
    }
    *items = found;
    return true;
}

void OnFinished(QNetworkReply* reply) {
    FeedState& s = State();
    // Deleted later, from the event loop, so the window's own finished handler can still run on
    // this reply.
    reply->deleteLater();
    // RSSCL_Uninit clears s.reply before aborting, so the finished signal of an aborted reply
    // arrives here and changes nothing.
    if (reply != s.reply) {
        return;  // a fetch given up at exit
    }
    // Cleared whatever the outcome, so RSSCL_IsFetching reports 0 after an error or timeout too.
    s.fetching = false;
    if (reply->error() == QNetworkReply::NoError) {
        QList<RSSCL_Item> items;
        if (ParseFeed(reply->readAll(), &items)) {
            s.items = items;
        }
    }
}

QString Escaped(const QString& text) {
    // Escapes first, then turns newlines into breaks, so the inserted tag survives: "a < b\nc"
    // gives "a &lt; b<br>c".
    return text.toHtmlEscaped().replace('\n', QStringLiteral("<br>"));
}

// The change-log window: the news of the last fetch and a link to the page that lists them all.
// It shows at once; while a fetch runs it says so and shows the news when the fetch ends.
class ChangeLogDlg : public KvDialog {
public:
    explicit ChangeLogDlg(QWidget* parent) : KvDialog(parent) {
        const FeedState& s = State();
        setWindowTitle(QStringLiteral("%1 - Software Update").arg(s.record.appName));
        auto* layout = new QVBoxLayout(this);
        auto* browser = new QTextBrowser(this);
        browser->setOpenExternalLinks(true);
        browser->setOpenLinks(true);
        browser->setHtml(Html());
        layout->addWidget(browser);
        if (s.fetching && s.reply) {
            // Connected after the reply's own handler, so that the news are taken when this runs.
            connect(s.reply, &QNetworkReply::finished, this, [browser] { browser->setHtml(Html()); });
        }
        // The page address is escaped for both the href and the visible text.
        if (!s.record.pageUrl.isEmpty()) {
            auto* link = new QLabel(this);
            link->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                              .arg(s.record.pageUrl.toHtmlEscaped(), s.record.pageUrl.toHtmlEscaped()));
            link->setOpenExternalLinks(true);
            layout->addWidget(link);
        }
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
        connect(buttons, &QDialogButtonBox::rejected, this, [this] { EndDialog(2); });
        layout->addWidget(buttons);
        resize(560, 420);
    }

private:
    // Chooses among three cases: no items while a fetch runs, no items otherwise, or the items.
    // Items of an earlier fetch still show while a new fetch runs.
    static QString Html() {
        const FeedState& s = State();
        QString html =
            QStringLiteral("<h2>%1 %2</h2>").arg(Escaped(s.record.appName), Escaped(s.record.appVersion));
        if (s.items.isEmpty() && s.fetching) {
            html += QStringLiteral("<p>Looking for news...</p>");
            return html;
        }
        if (s.items.isEmpty()) {
            html += QStringLiteral("<p>No news is available at the moment.</p>");
            return html;
        }
        for (const RSSCL_Item& item : s.items) {
            QString title = Escaped(item.title);
            if (!item.link.isEmpty()) {
                title = QStringLiteral("<a href=\"%1\">%2</a>").arg(item.link.toHtmlEscaped(), title);
            }
            html += QStringLiteral("<h3>%1</h3>").arg(title);
            if (!item.date.isEmpty()) {
                html += QStringLiteral("<p><i>%1</i></p>").arg(Escaped(item.date));
            }
            html += QStringLiteral("<p>%1</p>").arg(Escaped(item.text));
        }
        return html;
    }
};

}  // namespace

// A usable address must parse and carry a scheme, so a bare host and path returns 1. Any deferred
// fetch is forgotten.
int RSSCL_Init(const RSSCL_AppRecord& record, QWidget* mainWindow, int /*flags*/) {
    FeedState& s = State();
    s.record = record;
    s.mainWindow = mainWindow;
    QUrl url(record.feedUrl);
    s.initialised = url.isValid() && !url.scheme().isEmpty();
    s.deferredTimeoutMs = 0;
    return s.initialised ? 0 : 1;
}

namespace {

// The manager is made once, parented to the application object, and reused by later fetches. A
// timeout of 0 or less becomes 5000 ms. Redirects are followed only when they do not lower
// security. The connection uses the reply as its context, so it ends when the reply is deleted.
void StartFetch(FeedState& s, int timeoutMs) {
    if (!s.network) {
        s.network = new QNetworkAccessManager(QCoreApplication::instance());
    }
    QNetworkRequest request{QUrl(s.record.feedUrl)};
    request.setTransferTimeout(timeoutMs > 0 ? timeoutMs : 5000);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (!s.record.userAgent.isEmpty()) {
        request.setHeader(QNetworkRequest::UserAgentHeader, s.record.userAgent);
    }
    QNetworkReply* reply = s.network->get(request);
    s.reply = reply;
    s.fetching = true;
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] { OnFinished(reply); });
}

}  // namespace

// Returns 0 without a usable record or application object. Otherwise it returns 1, and starts no
// second fetch while one runs or is deferred.
int RSSCL_GrabRSS(int /*flags*/, void* /*reserved*/, int timeoutMs) {
    FeedState& s = State();
    if (!s.initialised || QCoreApplication::instance() == nullptr) {
        return 0;
    }
    if (s.fetching || s.deferredTimeoutMs > 0) {
        return 1;
    }
    // The network works on threads of its own (the request's and the proxy lookup's): a process
    // allowed one processor leaves the fetch to the window, so that they never compete with the
    // operator's commands.
    if (kv::ProgramThreads() <= 1) {
        s.deferredTimeoutMs = timeoutMs > 0 ? timeoutMs : 5000;
        return 1;
    }
    StartFetch(s, timeoutMs);
    return 1;
}

int RSSCL_ShowChangeLogDlg() {
    FeedState& s = State();
    // A fetch left to the window starts now; the window does not wait for it.
    if (s.deferredTimeoutMs > 0 && !s.fetching) {
        StartFetch(s, s.deferredTimeoutMs);
        s.deferredTimeoutMs = 0;
    }
    // Built after StartFetch, so the constructor sees fetching and the reply and connects to its
    // finished signal.
    ChangeLogDlg dlg(s.mainWindow);
    return dlg.DoModal();
}

void RSSCL_Uninit() {
    FeedState& s = State();
    // The reply is cleared from the state and fetching reset before the abort, so the finished
    // signal of the aborted reply is ignored by OnFinished.
    QPointer<QNetworkReply> reply = s.reply;
    s.reply.clear();
    s.fetching = false;
    if (reply) {
        reply->abort();
    }
    delete s.network.data();
    s.network.clear();
    s.initialised = false;
    s.mainWindow.clear();
    s.items.clear();
}

int RSSCL_IsFetching() {
    return State().fetching ? 1 : 0;
}

// Returns a copy of the list.
QList<RSSCL_Item> RSSCL_GetItems() {
    return State().items;
}
