// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QTextBrowser>

namespace kivo {

// The documentation view: renders an HTML fragment at once, runs no scripts
// and loads nothing that the fragment names (images, style sheets, links).
class DocumentView : public QTextBrowser
{
    Q_OBJECT
public:
    explicit DocumentView(QWidget *parent = nullptr);

    // Shows an empty page with an empty body. The view fetches nothing by
    // address: whatever it is told ("about:blank" at opening), the page is blank.
    void navigate(const QString &address);

    // Replaces the body of the shown page; a leading <style> applies to the rest.
    void setBodyHtml(const QString &html);
    QString bodyHtml() const { return m_body; }
    QString address() const { return m_address; }

    QVariant loadResource(int type, const QUrl &name) override;

private:
    QString m_address;
    QString m_body;
};

} // namespace kivo
