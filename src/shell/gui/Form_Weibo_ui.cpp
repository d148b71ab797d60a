// The controls of the four tabs, with the names and captions the handlers
// find them by.
#include "shell/gui/Form_Weibo.h"

#include "platform/gui/DocumentView.h"
#include "platform/gui/PictureView.h"
#include "platform/gui/RawTextBox.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Sets the object name and hands back the same pointer with its own type, so a widget can be
// created, named and passed to a layout in one expression.
template<typename T>
T *named(T *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QGroupBox *frame(QWidget *parent, const char *name, const QString &caption)
{
    return named(new QGroupBox(caption, parent), name);
}

QLabel *label(QWidget *parent, const char *name, const QString &caption)
{
    return named(new QLabel(caption, parent), name);
}

QPushButton *button(QWidget *parent, const char *name, const QString &caption)
{
    auto *b = named(new QPushButton(caption, parent), name);
    // Auto-default matters inside a QDialog, where Enter in a field can press such a button; with
    // it off, Enter triggers none of these even if the tabs are shown in a dialog.
    b->setAutoDefault(false);
    return b;
}

QLineEdit *lineBox(QWidget *parent, const char *name)
{
    return named(new QLineEdit(parent), name);
}

// AsNeeded leaves Qt's defaults: text wraps at the box width and a bar appears when the text
// overflows. None hides the bars, but the text can still be moved with the cursor.
enum class ScrollBars { AsNeeded, Both, None };

// Box must be constructible from a parent alone and accept QPlainTextEdit's wrap mode, so it has
// to derive from that class or copy its interface.
template<typename Box = QPlainTextEdit>
Box *multiLineBox(QWidget *parent, const char *name, ScrollBars bars)
{
    auto *box = named(new Box(parent), name);
    switch (bars) {
    case ScrollBars::Both:
        // A box with both bars does not wrap: long answers scroll sideways.
        box->setLineWrapMode(QPlainTextEdit::NoWrap);
        box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        break;
    case ScrollBars::None:
        box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        break;
    case ScrollBars::AsNeeded:
        break;
    }
    return box;
}

// A label beside the box it names.
QLabel *labelFor(QWidget *parent, const char *name, const QString &caption, QWidget *buddy)
{
    QLabel *l = label(parent, name, caption);
    // The buddy must exist already, so the builders create the boxes first and the labels while
    // filling the layout. Qt uses the link for caption shortcuts marked with an ampersand, which
    // no caption here has, and for accessibility.
    l->setBuddy(buddy);
    return l;
}

} // namespace

void Form_Weibo::buildUi()
{
    setWindowTitle(u"微博"_s);
    auto *tabs = named(new QTabWidget(this), "SSTab1");
    // The order of these calls fixes the tab indices from 0 to 3; openingSequence selects index 2,
    // which in this order is the API tab.
    tabs->addTab(buildPostTab(), u"发微博"_s);
    tabs->addTab(buildAuthTab(), u"演示授权过程"_s);
    tabs->addTab(buildApiTab(), u"演示API接口"_s);
    tabs->addTab(buildSignatureTab(), u"计算signature"_s);
    setCentralWidget(tabs);
    // QMainWindow creates its status bar on the first call, so the result can be dropped; the bar
    // then takes its space from the start instead of shifting the layout later.
    statusBar();
}

// Like the other three builders, returns a tab without a parent. The caller has to pass it to
// addTab, which takes ownership; the widgets inside belong to the tab through their parents.
QWidget *Form_Weibo::buildPostTab()
{
    auto *tab = new QWidget;
    auto *tabLayout = new QVBoxLayout(tab);

    QGroupBox *frame1 = frame(tab, "Frame1", u"发微博"_s);
    auto *grid = new QGridLayout(frame1);
    auto *text = multiLineBox(frame1, "Text_C", ScrollBars::AsNeeded);
    // The box can grow by 50 pixels at most, from 110 to 160; the height left over goes to the
    // result frame, which alone has a stretch factor in the tab's layout.
    text->setMinimumHeight(110);
    text->setMaximumHeight(160);
    m_web = named(new PictureView(frame1), "Web");
    m_web->setFixedSize(280, 200);
    m_web->setFrameShape(QFrame::StyledPanel);
    auto *picLocation = lineBox(frame1, "Text_PicLocation");
    auto *picType = lineBox(frame1, "Text_PicType");
    picType->setMaximumWidth(120);

    // The text box spans columns 0 to 3 of row 0, and the picture fills column 4 beside rows 0 to
    // 3. A new row below needs the picture's row span raised too if it is to stay alongside.
    grid->addWidget(text, 0, 0, 1, 4);
    // QLabel treats the {0} as plain text, so it shows as written until the caption is set again.
    grid->addWidget(label(frame1, "Label_remind", u"还可以输入{0}字"_s), 1, 0, 1, 4);
    grid->addWidget(named(new QCheckBox(u"配图"_s, frame1), "Check_pic"), 2, 0);
    grid->addWidget(labelFor(frame1, "Label6", u"图片"_s, picLocation), 2, 1);
    grid->addWidget(picLocation, 2, 2);
    grid->addWidget(button(frame1, "Cmd_Sel", u"..."_s), 2, 3);
    grid->addWidget(labelFor(frame1, "Label7", u"类型"_s, picType), 3, 1);
    // Column 2 stretches beyond this box's 120 pixel limit; without the left alignment the box
    // would be centred in its cell instead of lining up under the picture location.
    grid->addWidget(picType, 3, 2, Qt::AlignLeft);
    grid->addWidget(button(frame1, "Cmd_Publish", u"发布"_s), 3, 3);
    grid->addWidget(m_web, 0, 4, 4, 1);
    grid->setColumnStretch(2, 1);
    grid->setColumnStretch(4, 0);

    QGroupBox *frame3 = frame(tab, "Frame3", u"结果"_s);
    auto *resultLayout = new QVBoxLayout(frame3);
    resultLayout->addWidget(multiLineBox<RawTextBox>(frame3, "Text_R", ScrollBars::Both));

    tabLayout->addWidget(frame1);
    tabLayout->addWidget(frame3, 1);
    return tab;
}

QWidget *Form_Weibo::buildAuthTab()
{
    auto *tab = new QWidget;
    auto *tabLayout = new QVBoxLayout(tab);

    QGroupBox *frame8 = frame(tab, "Frame8", u"初始APPKEY"_s);
    auto *keyRow = new QHBoxLayout(frame8);
    auto *appKey = lineBox(frame8, "Txt_AppKey");
    auto *appSecret = lineBox(frame8, "Txt_AppSecret");
    // Password mode masks only the display; text() still returns the characters that were typed or
    // set.
    appSecret->setEchoMode(QLineEdit::Password);
    appKey->setMinimumWidth(240);
    appSecret->setMinimumWidth(240);
    keyRow->addWidget(labelFor(frame8, "Label4", u"APPKEY"_s, appKey));
    keyRow->addWidget(appKey);
    keyRow->addSpacing(16);
    keyRow->addWidget(labelFor(frame8, "Label5", u"AppSecret"_s, appSecret));
    keyRow->addWidget(appSecret);
    keyRow->addSpacing(16);
    keyRow->addWidget(button(frame8, "Cmd_SaveAppkey", u"保存"_s));
    keyRow->addStretch(1);

    // Steps 1, 2 and 4 in a column; the answer box beside steps 1 and 2; the
    // code row between step 2 and step 4, so step 3 sits beside the code it sends.
    QGroupBox *frame7 = frame(tab, "Frame7", u"演示授权过程，实际应用第1 2可以放在一起，3 4 也可以放在一起"_s);
    auto *grid = new QGridLayout(frame7);
    auto *vcode = lineBox(frame7, "Text_vcode");
    vcode->setMinimumWidth(200);
    grid->addWidget(button(frame7, "Cmd_GetRequest_token", u"1.获取requestToken"_s), 0, 0, Qt::AlignTop);
    grid->addWidget(button(frame7, "Cmd_GetOauth_token", u"2.用户授权->获取oauth_token"_s), 1, 0, Qt::AlignTop);
    grid->addWidget(multiLineBox(frame7, "Text1", ScrollBars::None), 0, 1, 2, 1);
    auto *codeRow = new QHBoxLayout;
    codeRow->addWidget(labelFor(frame7, "Label1", u"请输入网页中的验证码"_s, vcode));
    codeRow->addWidget(vcode);
    codeRow->addWidget(button(frame7, "Cmd_GetToken", u"3.获取access_token"_s));
    codeRow->addStretch(1);
    grid->addLayout(codeRow, 2, 0, 1, 2);
    grid->addWidget(button(frame7, "Cmd_GetOauth2", u"4.获取oauth2授权"_s), 3, 0, Qt::AlignTop);
    // Spare height goes to row 1, which the answer box shares with row 0, so that box grows. The
    // step buttons are aligned to the top of their cells and keep their place there.
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(1, 1);

    tabLayout->addWidget(frame8);
    tabLayout->addWidget(frame7, 1);
    return tab;
}

QWidget *Form_Weibo::buildApiTab()
{
    auto *tab = new QWidget;
    auto *tabLayout = new QHBoxLayout(tab);

    QGroupBox *frame2 = frame(tab, "Frame2", u"API接口"_s);
    // The left column keeps its width, so resizing the window changes only the parameter,
    // description and result side.
    frame2->setFixedWidth(330);
    auto *listLayout = new QVBoxLayout(frame2);
    listLayout->addWidget(named(new QListWidget(frame2), "List_API"), 1);
    // A nested layout starts without a parent and is adopted by addLayout below; the buttons get
    // their parent explicitly, so they don't depend on that order.
    auto *listButtons = new QHBoxLayout;
    listButtons->addWidget(button(frame2, "Cmd_LoadAPI", u"载入API接口"_s));
    listButtons->addWidget(button(frame2, "Cmd_Clear", u"清除"_s));
    listLayout->addLayout(listButtons);

    QGroupBox *frame4 = frame(frame2, "Frame4", u"UTF-8转化"_s);
    auto *utf8Grid = new QGridLayout(frame4);
    auto *plain = lineBox(frame4, "Text_utf8");
    auto *encoded = lineBox(frame4, "Text_utf8encode");
    utf8Grid->addWidget(labelFor(frame4, "Label2", u"原"_s, plain), 0, 0);
    utf8Grid->addWidget(plain, 0, 1);
    utf8Grid->addWidget(labelFor(frame4, "Label3", u"转"_s, encoded), 1, 0);
    utf8Grid->addWidget(encoded, 1, 1);
    auto *utf8Buttons = new QHBoxLayout;
    utf8Buttons->addWidget(button(frame4, "Cmd_utf8Encode", u"转换"_s));
    utf8Buttons->addWidget(button(frame4, "Cmd_utf8Decode", u"反转"_s));
    utf8Grid->addLayout(utf8Buttons, 2, 0, 1, 2);
    listLayout->addWidget(frame4);

    // The parameter pairs sit at fixed twips positions; the API explorer adds
    // the further pairs next to pair 0, in the same parent. That parent is the
    // frame's inside, below its caption, so row 0 never runs into the caption.
    QGroupBox *frameParam = frame(tab, "Frame_param", u"参数"_s);
    auto *paramLayout = new QVBoxLayout(frameParam);
    auto *pairs = named(new QWidget(frameParam), "Frame_param_pairs");
    // The pairs are placed by hand without a layout, so this container has no size hint to grow
    // from and needs a fixed size. At 96 DPI a pixel is 15 twips, which makes it 536 by 153
    // pixels. A pair placed outside that area would be clipped.
    pairs->setFixedSize(twipsToPixels(8040), twipsToPixels(2295));
    paramLayout->addWidget(pairs);
    auto *name0 = label(pairs, "label_ParamName", u"参数名"_s);
    // At 96 DPI the label starts at x 16 and is 57 wide, so it ends at 73; the value box starts at
    // 1200 twips, or 80, leaving a gap of 7 pixels.
    name0->setGeometry(twipsToPixels(240), twipsToPixels(240), twipsToPixels(855), twipsToPixels(255));
    // No such property is declared on QLabel, so Qt stores it as a dynamic one, read back with
    // property("index"). The label and its value box carry the same number, which ties them
    // together as pair 0.
    name0->setProperty("index", 0);
    auto *value0 = lineBox(pairs, "Text_ParamValue");
    value0->setGeometry(twipsToPixels(1200), twipsToPixels(240), twipsToPixels(1575), twipsToPixels(270));
    value0->setProperty("index", 0);

    auto *testButtons = new QVBoxLayout;
    testButtons->addWidget(button(tab, "Cmd_Test", u"测试结果"_s));
    testButtons->addWidget(button(tab, "Cmd_Help", u"官方对该接口说明"_s));
    testButtons->addStretch(1);
    auto *topRow = new QHBoxLayout;
    topRow->addWidget(frameParam);
    topRow->addLayout(testButtons);
    topRow->addStretch(1);

    QGroupBox *frame6 = frame(tab, "Frame6", u"参数说明"_s);
    auto *docLayout = new QVBoxLayout(frame6);
    m_web3 = named(new DocumentView(frame6), "Web3");
    docLayout->addWidget(m_web3);
    QGroupBox *frame5 = frame(tab, "Frame5", u"结果"_s);
    auto *resultLayout = new QVBoxLayout(frame5);
    resultLayout->addWidget(multiLineBox<RawTextBox>(frame5, "Text_Test", ScrollBars::Both));
    auto *bottomRow = new QHBoxLayout;
    // Equal stretch factors share the spare width evenly between the description and the result.
    bottomRow->addWidget(frame6, 1);
    bottomRow->addWidget(frame5, 1);

    auto *right = new QVBoxLayout;
    right->addLayout(topRow);
    right->addLayout(bottomRow, 1);

    tabLayout->addWidget(frame2);
    tabLayout->addLayout(right, 1);
    return tab;
}

QWidget *Form_Weibo::buildSignatureTab()
{
    auto *tab = new QWidget;
    auto *tabLayout = new QVBoxLayout(tab);

    QGroupBox *frame9 = frame(tab, "Frame9", u"signature"_s);
    // The cap keeps the one-line fields from running across the whole width of a maximized window.
    frame9->setMaximumWidth(900);
    auto *grid = new QGridLayout(frame9);
    // One line of the form. The box is held as a plain QWidget because the parameter field is a
    // multi-line editor while the others are line edits.
    struct Row
    {
        const char *label;
        QString caption;
        QWidget *box;
    };
    // Created ahead of the table because its height is set here and the loop compares against this
    // pointer to align its label.
    auto *param = multiLineBox(frame9, "Text_Param", ScrollBars::AsNeeded);
    param->setMinimumHeight(120);
    // Array order is the order on screen: an entry added or moved here shifts the grid rows with
    // no other change.
    const Row rows[] = {
        { "Label8", u"网址"_s, lineBox(frame9, "Text_Url") },
        { "Label9", u"参数"_s, param },
        { "Label10", u"随机数"_s, lineBox(frame9, "Text_nonce") },
        { "Label11", u"邮戳"_s, lineBox(frame9, "Text_timestamp") },
        { "Label12", u"appkey"_s, lineBox(frame9, "Text_Appkey") },
        { "Label13", u"secret"_s, lineBox(frame9, "Text_secret") },
    };
    int r = 0;
    for (const Row &row : rows) {
        // The parameter box is at least 120 pixels tall, so its label goes to the top beside the
        // first line of text; an empty alignment leaves the other labels vertically centred.
        grid->addWidget(labelFor(frame9, row.label, row.caption, row.box), r, 0,
                        row.box == param ? Qt::AlignTop : Qt::Alignment());
        grid->addWidget(row.box, r, 1);
        ++r;
    }
    // After the loop r is one past the last table row: six entries fill rows 0 to 5, so the button
    // and the signature box land in row 6.
    grid->addWidget(button(frame9, "Cmd_GetSinnature", u"计算"_s), r, 0);
    grid->addWidget(lineBox(frame9, "Text_signature"), r, 1);
    grid->setColumnStretch(1, 1);

    tabLayout->addWidget(frame9);
    // The empty stretch takes the spare height, which keeps the frame at the top of the tab.
    tabLayout->addStretch(1);
    return tab;
}

} // namespace kivo
