#pragma once

#include <QObject>
#include <QString>

namespace kivo {

class Form_Weibo;

// Handlers of the authorization tab: key and secret, the four steps.
// The controls are built by Form_Weibo; this object finds them by name.
class AuthTab : public QObject
{
    Q_OBJECT
public:
    explicit AuthTab(Form_Weibo *window);

private:
    void onGetRequestToken();
    void onAuthorize();
    void onGetAccessToken();
    void onGetOauth2();
    void onSaveAppkey();
    // Text1 gets an answer only once its call has returned.
    void showAnswer(const QString &answer);

    Form_Weibo *m_window;
};

} // namespace kivo
