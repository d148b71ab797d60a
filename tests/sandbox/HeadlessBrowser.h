// SPDX-License-Identifier: MIT
#pragma once

// Debian's Chromium, headless, driven over its DevTools protocol on a pair of
// pipes (--remote-debugging-pipe: one JSON message per NUL-terminated piece,
// commands on its descriptor 3, answers and events on 4), with one page.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kivotest {

class HeadlessBrowser
{
public:
    static QString binary() { return QStringLiteral("/usr/bin/chromium"); }

    ~HeadlessBrowser() { stop(); }

    // Starts it and opens a page; false with the reason in error().
    bool start()
    {
        if (::pipe2(m_toBrowser, O_CLOEXEC) != 0 || ::pipe2(m_fromBrowser, O_CLOEXEC) != 0)
            return fail(QStringLiteral("no pipes"));
        const int read = m_toBrowser[0], write = m_fromBrowser[1];
        m_process.setChildProcessModifier([read, write] {
            // Out of the way of 3 and 4 first, then onto them (dup2 drops close-on-exec).
            const int r = ::fcntl(read, F_DUPFD, 10), w = ::fcntl(write, F_DUPFD, 10);
            ::dup2(r, 3);
            ::dup2(w, 4);
        });
        QStringList arguments { QStringLiteral("--headless"), QStringLiteral("--remote-debugging-pipe"),
            QStringLiteral("--user-data-dir=") + m_profile.path(), QStringLiteral("--no-first-run"),
            QStringLiteral("--no-default-browser-check"), QStringLiteral("--disable-gpu"),
            QStringLiteral("--disable-extensions"), QStringLiteral("--disable-background-networking"),
            QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
            QStringLiteral("--no-proxy-server"), QStringLiteral("--mute-audio"),
            QStringLiteral("--incognito"), QStringLiteral("about:blank") };
        // Its own sandbox cannot start for root.
        if (::geteuid() == 0)
            arguments.prepend(QStringLiteral("--no-sandbox"));
        // It complains of the missing desktop bus on every start.
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(binary(), arguments);
        ::close(m_toBrowser[0]);
        ::close(m_fromBrowser[1]);
        m_toBrowser[0] = m_fromBrowser[1] = -1;
        if (!m_process.waitForStarted(20000))
            return fail(QStringLiteral("chromium did not start"));
        const QJsonObject target = command(QStringLiteral("Target.createTarget"),
            { { QStringLiteral("url"), QStringLiteral("about:blank") } }, false);
        const QString id = target.value(QStringLiteral("targetId")).toString();
        if (id.isEmpty())
            return fail(QStringLiteral("no page: ") + m_error);
        m_session = command(QStringLiteral("Target.attachToTarget"),
            { { QStringLiteral("targetId"), id }, { QStringLiteral("flatten"), true } }, false)
                        .value(QStringLiteral("sessionId"))
                        .toString();
        if (m_session.isEmpty())
            return fail(QStringLiteral("cannot attach to the page: ") + m_error);
        command(QStringLiteral("Page.enable"));
        return m_error.isEmpty();
    }

    void stop()
    {
        // Closed from inside, it finishes with its profile before it exits.
        if (m_process.state() == QProcess::Running && m_toBrowser[1] >= 0 && !m_session.isEmpty())
            command(QStringLiteral("Browser.close"), {}, false);
        m_process.waitForFinished(10000);
        for (int *fd : { &m_toBrowser[0], &m_toBrowser[1], &m_fromBrowser[0], &m_fromBrowser[1] }) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000))
                m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    QString error() const { return m_error; }

    // Opens url and waits for its load event (pictures loaded too).
    bool open(const QString &url)
    {
        m_events.clear();
        command(QStringLiteral("Page.navigate"), { { QStringLiteral("url"), url } });
        return waitForLoad();
    }

    // A press and release of the left button in the middle of the element,
    // as a person clicks, then the load of the page it leads to.
    bool clickAndWait(const QString &selector)
    {
        const QJsonObject box
            = evaluate(QStringLiteral("(() => { const e = document.querySelector(%1);"
                                      " e.scrollIntoView({block: 'center'});"
                                      " const r = e.getBoundingClientRect(); return {x: r.x + r.width / 2,"
                                      " y: r.y + r.height / 2}; })()")
                           .arg(quoted(selector)))
                  .toObject();
        if (box.isEmpty())
            return fail(QStringLiteral("nothing to click at ") + selector);
        m_events.clear();
        for (const QString &type : { QStringLiteral("mousePressed"), QStringLiteral("mouseReleased") })
            command(QStringLiteral("Input.dispatchMouseEvent"),
                { { QStringLiteral("type"), type }, { QStringLiteral("x"), box.value(QStringLiteral("x")) },
                    { QStringLiteral("y"), box.value(QStringLiteral("y")) },
                    { QStringLiteral("button"), QStringLiteral("left") },
                    { QStringLiteral("clickCount"), 1 } });
        return waitForLoad();
    }

    // The value of a JavaScript expression in the page.
    QJsonValue evaluate(const QString &expression)
    {
        return command(QStringLiteral("Runtime.evaluate"),
            { { QStringLiteral("expression"), expression }, { QStringLiteral("returnByValue"), true } })
            .value(QStringLiteral("result"))
            .toObject()
            .value(QStringLiteral("value"));
    }

    static QString quoted(const QString &text)
    {
        return QString::fromUtf8(QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact))
            .mid(1)
            .chopped(1);
    }

private:
    bool fail(const QString &why)
    {
        if (m_error.isEmpty())
            m_error = why;
        return false;
    }

    // Sends a command (to the page unless onBrowser) and waits for its answer;
    // events that arrive meanwhile are kept.
    QJsonObject command(const QString &method, const QJsonObject &params = {}, bool onPage = true)
    {
        const int id = ++m_lastId;
        QJsonObject message { { QStringLiteral("id"), id }, { QStringLiteral("method"), method },
            { QStringLiteral("params"), params } };
        if (onPage)
            message.insert(QStringLiteral("sessionId"), m_session);
        const QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\0';
        if (::write(m_toBrowser[1], bytes.constData(), size_t(bytes.size())) != bytes.size()) {
            fail(QStringLiteral("cannot write to chromium"));
            return {};
        }
        for (;;) {
            const QJsonObject in = next();
            if (in.isEmpty())
                return {};
            if (in.value(QStringLiteral("id")).toInt() != id) {
                m_events.append(in);
                continue;
            }
            if (in.contains(QStringLiteral("error")))
                fail(method + QStringLiteral(": ")
                    + QString::fromUtf8(
                        QJsonDocument(in.value(QStringLiteral("error")).toObject()).toJson()));
            return in.value(QStringLiteral("result")).toObject();
        }
    }

    bool waitForLoad()
    {
        for (;;) {
            while (!m_events.isEmpty()) {
                const QJsonObject event = m_events.takeFirst();
                if (event.value(QStringLiteral("method")).toString() == QStringLiteral("Page.loadEventFired"))
                    return m_error.isEmpty();
            }
            const QJsonObject in = next();
            if (in.isEmpty())
                return false;
            m_events.append(in);
        }
    }

    // The next message, or an empty one when none comes within the wait.
    QJsonObject next()
    {
        for (;;) {
            const qsizetype end = m_in.indexOf('\0');
            if (end >= 0) {
                const QJsonObject message = QJsonDocument::fromJson(m_in.left(end)).object();
                m_in.remove(0, end + 1);
                return message;
            }
            pollfd p { m_fromBrowser[0], POLLIN, 0 };
            if (::poll(&p, 1, 20000) <= 0) {
                fail(QStringLiteral("chromium said nothing for 20 s"));
                return {};
            }
            char chunk[65536];
            const ssize_t n = ::read(m_fromBrowser[0], chunk, sizeof chunk);
            if (n <= 0) {
                fail(QStringLiteral("chromium closed its pipe"));
                return {};
            }
            m_in.append(chunk, n);
        }
    }

    QProcess m_process;
    QTemporaryDir m_profile;
    int m_toBrowser[2] = { -1, -1 };
    int m_fromBrowser[2] = { -1, -1 };
    QString m_session;
    QString m_error;
    QByteArray m_in;
    QList<QJsonObject> m_events;
    int m_lastId = 0;
};

} // namespace kivotest
