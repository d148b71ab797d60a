// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kivo {

class clsKivo;
class HandlerRunner;
class PictureView;
class RawTextBox;

// The tab "发微博": compose box with counter, picture choice with preview,
// publishing, and the raw answer.
class PostTab : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxLength = 139;

    PostTab(clsKivo &client, HandlerRunner &runner, QWidget *parent = nullptr);

    // Sets Label_remind from the length of Text_C; also run once while opening.
    void updateCounter();

    PictureView *web() const { return m_web; }

    // The Click handlers; the buttons call them.
    void Cmd_Sel_Click();
    void Cmd_Publish_Click();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void Text_C_Change();
    // Cuts what went past the limit out of the text just inserted.
    void enforceLimit();

    clsKivo &m_client;
    HandlerRunner &m_runner;

    QGroupBox *m_frame1 = nullptr;
    QPlainTextEdit *m_textC = nullptr;
    QLabel *m_labelRemind = nullptr;
    QCheckBox *m_checkPic = nullptr;
    QLineEdit *m_textPicLocation = nullptr;
    QLineEdit *m_textPicType = nullptr;
    QPushButton *m_cmdSel = nullptr;
    QPushButton *m_cmdPublish = nullptr;
    PictureView *m_web = nullptr;
    QGroupBox *m_frame3 = nullptr;
    RawTextBox *m_textR = nullptr;

    QString m_acceptedText;
    bool m_enforcing = false;
};

} // namespace kivo
