#pragma once

#include <QObject>
#include <QString>

class QPlainTextEdit;

namespace kivo {

class Form_Weibo;

// Handlers of the post tab: counter, picture choice, publishing.
// The controls are built by Form_Weibo; this object finds them by name.
class PostTab : public QObject
{
    Q_OBJECT
public:
    static constexpr int maxLength = 139;

    explicit PostTab(Form_Weibo *window);

    // Sets Label_remind from the length of Text_C; also run once while opening.
    void updateCounter();

    // The text of a text post as it goes into the unencoded form body: only the
    // characters that would cut or change the body are escaped.
    static QString escapeFormText(const QString &text);

private:
    void onTextChanged();
    void onSelectClicked();
    void onPublishClicked();

    // Cuts what went past the limit out of the text just inserted.
    void enforceLimit();

    Form_Weibo *m_window;
    QPlainTextEdit *m_text;
    QString m_acceptedText;
    bool m_enforcing = false;
};

} // namespace kivo
