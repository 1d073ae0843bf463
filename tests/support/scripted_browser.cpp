/*
 * Drives one sign-in as a person at a browser would, in three asynchronous steps chained through
 * finished signals. open() GETs the page, pageLoaded() fills in and posts its form, and
 * approvalAnswered() follows the redirect; done() ends the run from any step. Every step writes
 * into m_result, which open() resets. Each step uses a fresh QNetworkAccessManager, which is
 * deleted once its reply has been read. run() wraps the chain in a local event loop with a
 * timeout.
 */
#include "scripted_browser.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTimer>

namespace corvalix::testing {

namespace {

// &amp; is replaced last, so "&amp;lt;" becomes the literal text "&lt;" rather than "<". Other
// entities are left as they are.
QString unescapeHtml(QString text) {
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

// Matches only the form name="value" with double quotes. A single-quoted, unquoted or absent
// attribute gives an empty string.
QString attribute(const QString& tag, const QString& name) {
    const QRegularExpression re(QStringLiteral("\\b%1=\"([^\"]*)\"").arg(name));
    const auto m = re.match(tag);
    return m.hasMatch() ? unescapeHtml(m.captured(1)) : QString();
}

// application/x-www-form-urlencoded as browsers write it.
QByteArray formEncode(const QList<QPair<QString, QString>>& fields) {
    // Spaces are kept out of percent-encoding and then turned into '+', so "Lena Ortiz" is sent as
    // Lena+Ortiz. Fields are joined with '&' in the order given.
    QByteArray out;
    for (const auto& [name, value] : fields) {
        if (!out.isEmpty()) out += '&';
        out += name.toUtf8().toPercentEncoding(" ").replace(' ', '+');
        out += '=';
        out += value.toUtf8().toPercentEncoding(" ").replace(' ', '+');
    }
    return out;
}

// Each step gets its own client, with no proxy and no automatic redirects.
QNetworkReply* fetch(QNetworkAccessManager* manager, const QUrl& url, const QList<QSslCertificate>& trusted,
                     const QByteArray& method, const QByteArray& body, const QList<QPair<QByteArray, QByteArray>>& headers) {
    QNetworkRequest request(url);
    // Only the given certificates are used as authorities, so a test server signed by its own CA
    // is accepted.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(trusted);
    request.setSslConfiguration(config);
    // Redirects are not followed, so approvalAnswered can read the Location header itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Accept", "text/html");
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    return manager->sendCustomRequest(request, method, body);
}

}  // namespace

ScriptedBrowser::ScriptedBrowser(QList<QSslCertificate> trusted, QString account, QObject* parent)
    : QObject(parent), m_trusted(std::move(trusted)), m_account(std::move(account)) {}

void ScriptedBrowser::open(const QUrl& url) {
    // Clears any earlier outcome, including finished, so run() waits on this run only.
    m_result = Result{};
    auto* manager = new QNetworkAccessManager(this);
    manager->setProxy(QNetworkProxy::NoProxy);
    QNetworkReply* reply = fetch(manager, url, m_trusted, "GET", {}, {});
    // Status 0 means no HTTP answer, and only then is the transport error reported. An HTTP error
    // status goes on to pageLoaded, which rejects anything but 200.
    connect(reply, &QNetworkReply::finished, this, [this, manager, reply, url] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray html = reply->readAll();
        const QString error = status == 0 ? reply->errorString() : QString();
        manager->deleteLater();
        if (!error.isEmpty()) return done(QStringLiteral("sign-in page: ") + error);
        pageLoaded(url, status, html);
    });
}

void ScriptedBrowser::pageLoaded(const QUrl& pageUrl, int status, const QByteArray& bytes) {
    if (status != 200) return done(QStringLiteral("sign-in page answered %1").arg(status));
    const QString html = QString::fromUtf8(bytes);

    const auto device = QRegularExpression(QStringLiteral("id=\"device-name\">([^<]*)<")).match(html);
    if (device.hasMatch()) m_result.shownDevice = unescapeHtml(device.captured(1));

    // Only the first form is used, because the non-greedy match stops at its first closing tag.
    const auto form = QRegularExpression(QStringLiteral("<form\\b[^>]*>(.*?)</form>"),
                                         QRegularExpression::DotMatchesEverythingOption)
                          .match(html);
    if (!form.hasMatch()) return done(QStringLiteral("the sign-in page has no form"));
    // The form's opening tag ends at its first '>', so method and action are read from that tag
    // alone.
    const QString formTag = form.captured(0).left(form.captured(0).indexOf('>') + 1);
    if (attribute(formTag, QStringLiteral("method")).compare(QStringLiteral("post"), Qt::CaseInsensitive) != 0) {
        return done(QStringLiteral("the sign-in form does not post"));
    }
    // A relative or empty action resolves against the page URL, as a browser would resolve it.
    const QUrl action = pageUrl.resolved(QUrl(attribute(formTag, QStringLiteral("action"))));

    QList<QPair<QString, QString>> fields;
    const QRegularExpression inputRe(QStringLiteral("<input\\b[^>]*>"));
    // Hidden inputs are copied as they stand; visible text fields are not filled in.
    for (auto it = inputRe.globalMatch(form.captured(1)); it.hasNext();) {
        const QString tag = it.next().captured(0);
        if (attribute(tag, QStringLiteral("type")) == QStringLiteral("hidden")) {
            fields.append({attribute(tag, QStringLiteral("name")), attribute(tag, QStringLiteral("value"))});
        }
    }
    // A person picks the account by what the label says, not by its internal value.
    QString chosen;
    const QRegularExpression labelRe(QStringLiteral("<label\\b[^>]*>(.*?)</label>"),
                                     QRegularExpression::DotMatchesEverythingOption);
    for (auto it = labelRe.globalMatch(form.captured(1)); it.hasNext();) {
        const QString label = it.next().captured(1);
        // Only labels that wrap a radio input are candidates. The first whose visible text (tags
        // stripped, entities decoded) contains the account, ignoring case, wins. For example,
        // "lena ortiz" matches a label reading "Lena Ortiz, learner".
        const auto radio = QRegularExpression(QStringLiteral("<input\\b[^>]*type=\"radio\"[^>]*>")).match(label);
        if (!radio.hasMatch()) continue;
        QString text = label;
        text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        if (unescapeHtml(text).contains(m_account, Qt::CaseInsensitive)) {
            fields.append({attribute(radio.captured(0), QStringLiteral("name")),
                           attribute(radio.captured(0), QStringLiteral("value"))});
            chosen = m_account;
            break;
        }
    }
    if (chosen.isEmpty()) return done(QStringLiteral("the sign-in page offers no account \"%1\"").arg(m_account));
    const auto submit = QRegularExpression(QStringLiteral("<button\\b[^>]*type=\"submit\"[^>]*>")).match(form.captured(1));
    // A named submit button adds its name and value, as a browser includes the button that was
    // clicked.
    if (submit.hasMatch() && !attribute(submit.captured(0), QStringLiteral("name")).isEmpty()) {
        fields.append({attribute(submit.captured(0), QStringLiteral("name")),
                       attribute(submit.captured(0), QStringLiteral("value"))});
    }

    auto* manager = new QNetworkAccessManager(this);
    manager->setProxy(QNetworkProxy::NoProxy);
    // The Origin header is the page's scheme, host and port, with no path and no trailing slash.
    const QByteArray origin = pageUrl.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                                  .toEncoded(QUrl::StripTrailingSlash);
    QNetworkReply* reply = fetch(manager, action, m_trusted, "POST", formEncode(fields),
                                 {{"Content-Type", "application/x-www-form-urlencoded"}, {"Origin", origin}});
    connect(reply, &QNetworkReply::finished, this, [this, manager, reply, action] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray location = reply->rawHeader("Location");
        const QString error = status == 0 ? reply->errorString() : QString();
        manager->deleteLater();
        if (!error.isEmpty()) return done(QStringLiteral("approval: ") + error);
        approvalAnswered(action, status, location);
    });
}

void ScriptedBrowser::approvalAnswered(const QUrl& pageUrl, int status, const QByteArray& location) {
    // Only a 3xx answer with a Location counts as approval. A 200 that shows the form again ends
    // the run with an error.
    if (status < 300 || status > 399 || location.isEmpty()) {
        return done(QStringLiteral("approval answered %1 without a redirect").arg(status));
    }
    // Location may be relative, so it is resolved against the form action.
    const QUrl target = pageUrl.resolved(QUrl::fromEncoded(location));
    m_result.callbackUrl = target;
    if (target.scheme() != QStringLiteral("http") && target.scheme() != QStringLiteral("https")) {
        // An application scheme: the browser hands it to the operating system and stops here.
        m_result.callbackStatus = 200;
        return done();
    }
    auto* manager = new QNetworkAccessManager(this);
    manager->setProxy(QNetworkProxy::NoProxy);
    QNetworkReply* reply = fetch(manager, target, m_trusted, "GET", {}, {});
    connect(reply, &QNetworkReply::finished, this, [this, manager, reply] {
        m_result.callbackStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        m_result.callbackBody = reply->readAll();
        const QString error = m_result.callbackStatus == 0 ? reply->errorString() : QString();
        manager->deleteLater();
        // The callback's status and body are kept even when the transport fails; ok() later
        // requires status 200.
        done(error.isEmpty() ? QString() : QStringLiteral("callback: ") + error);
    });
}

void ScriptedBrowser::done(const QString& error) {
    m_result.finished = true;
    m_result.error = error;
    emit finished();
}

// finished is connected before open(), and the check before exec() skips the loop if the run has
// already ended. On timeout, finished stays false and the error is set.
ScriptedBrowser::Result ScriptedBrowser::run(const QUrl& url, int timeoutMs) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(this, &ScriptedBrowser::finished, &loop, &QEventLoop::quit);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    open(url);
    if (!m_result.finished) loop.exec();
    if (!m_result.finished) m_result.error = QStringLiteral("timed out");
    return m_result;
}

}  // namespace corvalix::testing
