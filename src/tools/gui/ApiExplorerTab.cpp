#include "tools/gui/ApiExplorerTab.h"

#include "client/clsKivo.h"
#include "modules/Module_Comfun.h"
#include "platform/HandlerRunner.h"
#include "platform/KivoConfig.h"
#include "platform/KivoError.h"
#include "platform/SettingsLocation.h"
#include "platform/UiServices.h"
#include "platform/gui/Controls.h"
#include "platform/gui/DocumentView.h"
#include "platform/gui/RawTextBox.h"
#include "tools/ApiDocumentation.h"
#include "tools/ApiList.h"
#include "tools/ApiTestCall.h"
#include "tools/gui/Utf8Converter.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

QString listFilePath()
{
    return SettingsLocation::choose(AppDir()).apiListPath();
}

constexpr int kWholeLineRole = Qt::UserRole;

QString wholeLine(const QListWidgetItem *item)
{
    const QVariant whole = item->data(kWholeLineRole);
    return whole.isValid() ? whole.toString() : item->text();
}

} // namespace

ApiExplorerTab::ApiExplorerTab(clsKivo &client, HandlerRunner &runner, QWidget *parent)
    : QWidget(parent)
    , m_client(client)
    , m_runner(runner)
{
    buildControls();
    connect(m_cmdLoadApi, &QPushButton::clicked, this, &ApiExplorerTab::Cmd_LoadAPI_Click);
    connect(m_cmdClear, &QPushButton::clicked, this, &ApiExplorerTab::Cmd_Clear_Click);
    connect(m_cmdTest, &QPushButton::clicked, this, &ApiExplorerTab::Cmd_Test_Click);
    connect(m_cmdHelp, &QPushButton::clicked, this, &ApiExplorerTab::Cmd_Help_Click);
    // The list's Click is a change of its selection, by mouse or keys; a
    // current row set by focus alone selects nothing and chooses nothing.
    connect(m_listApi, &QListWidget::itemSelectionChanged, this, [this] {
        if (!m_listBusy)
            List_API_Click();
    });
}

void ApiExplorerTab::buildControls()
{
    auto *tabLayout = new QHBoxLayout(this);

    // The list column gives up width first when the window is small.
    m_frame2 = makeFrame(this, "Frame2", u"API接口"_s);
    m_frame2->setMinimumWidth(250);
    m_frame2->setMaximumWidth(330);
    auto *listLayout = new QVBoxLayout(m_frame2);
    m_listApi = named(new QListWidget(m_frame2), "List_API");
    m_listApi->setAccessibleName(m_frame2->title());
    listLayout->addWidget(m_listApi, 1);
    auto *listButtons = new QHBoxLayout;
    m_cmdLoadApi = makeButton(m_frame2, "Cmd_LoadAPI", u"载入API接口"_s);
    m_cmdClear = makeButton(m_frame2, "Cmd_Clear", u"清除"_s);
    listButtons->addWidget(m_cmdLoadApi);
    listButtons->addWidget(m_cmdClear);
    listLayout->addLayout(listButtons);
    m_frame4 = new Utf8Converter(m_runner, m_frame2);
    listLayout->addWidget(m_frame4);

    QWidget *frameParam = buildParameterFrame();
    auto *testButtons = new QVBoxLayout;
    m_cmdTest = makeButton(this, "Cmd_Test", u"测试结果"_s);
    m_cmdHelp = makeButton(this, "Cmd_Help", u"官方对该接口说明"_s);
    testButtons->addWidget(m_cmdTest);
    testButtons->addWidget(m_cmdHelp);
    testButtons->addStretch(1);
    auto *topRow = new QHBoxLayout;
    topRow->addWidget(frameParam);
    topRow->addLayout(testButtons);
    topRow->addStretch(1);

    m_frame6 = makeFrame(this, "Frame6", u"参数说明"_s);
    auto *docLayout = new QVBoxLayout(m_frame6);
    m_web3 = named(new DocumentView(m_frame6), "Web3");
    m_web3->setAccessibleName(m_frame6->title());
    docLayout->addWidget(m_web3);
    m_frame5 = makeFrame(this, "Frame5", u"结果"_s);
    auto *resultLayout = new QVBoxLayout(m_frame5);
    m_textTest = new RawTextBox(m_frame5);
    setUpMultiLineBox(m_textTest, "Text_Test", ScrollBars::Both);
    m_textTest->setAccessibleName(m_frame5->title());
    resultLayout->addWidget(m_textTest);
    auto *bottomRow = new QHBoxLayout;
    bottomRow->addWidget(m_frame6, 1);
    bottomRow->addWidget(m_frame5, 1);

    auto *right = new QVBoxLayout;
    right->addLayout(topRow);
    right->addLayout(bottomRow, 1);

    tabLayout->addWidget(m_frame2, 1);
    tabLayout->addLayout(right, 2);

    // The list column top to bottom, then the form, its buttons and the two
    // boxes under it; pairs made later go in after the last pair.
    setTabOrder(m_listApi, m_cmdLoadApi);
    setTabOrder(m_cmdLoadApi, m_cmdClear);
    setTabOrder(m_cmdClear, m_frame4->firstInFocusOrder());
    setTabOrder(m_frame4->lastInFocusOrder(), m_pairs[0].box);
    setTabOrder(m_pairs[0].box, m_cmdTest);
    setTabOrder(m_cmdTest, m_cmdHelp);
    setTabOrder(m_cmdHelp, m_web3);
    setTabOrder(m_web3, m_textTest);
}

// The parameter pairs sit at fixed twips positions in the frame's inside,
// below its caption, so row 0 never runs into the caption.
QWidget *ApiExplorerTab::buildParameterFrame()
{
    m_frameParam = makeFrame(this, "Frame_param", u"参数"_s);
    auto *paramLayout = new QVBoxLayout(m_frameParam);
    m_pairArea = named(new QWidget(m_frameParam), "Frame_param_pairs");
    m_pairArea->setFixedSize(
        twipsToPixels(this, ApiForm::kAreaWidth), twipsToPixels(this, ApiForm::kAreaHeight));
    paramLayout->addWidget(m_pairArea);

    m_form = ApiForm(u"参数名"_s);
    Pair zero;
    zero.label = makeLabel(m_pairArea, "label_ParamName", m_form.name(0));
    zero.box = makeLineBox(m_pairArea, "Text_ParamValue");
    zero.label->setProperty("index", 0);
    zero.box->setProperty("index", 0);
    zero.label->resize(
        twipsToPixels(this, ApiForm::kLabelZero.width), twipsToPixels(this, ApiForm::kLabelZero.height));
    zero.box->resize(
        twipsToPixels(this, ApiForm::kBoxZero.width), twipsToPixels(this, ApiForm::kBoxZero.height));
    zero.box->setAccessibleName(zero.label->text());
    m_pairs.append(zero);
    place(0);
    return m_frameParam;
}

void ApiExplorerTab::clearList()
{
    m_listBusy = true;
    m_listApi->clear();
    m_listBusy = false;
}

void ApiExplorerTab::Cmd_LoadAPI_Click()
{
    m_runner.runHandler([&] {
        clearList();
        const ApiListFile list = loadApiList(listFilePath(), kivoConfig().codePage);
        QStringList shown;
        shown.reserve(list.lines.size());
        for (const QString &line : list.lines)
            shown.append(shownLine(line));
        m_listBusy = true;
        m_listApi->addItems(shown);
        for (qsizetype i = 0; i < list.lines.size(); ++i)
            if (shown.at(i).size() != list.lines.at(i).size())
                m_listApi->item(int(i))->setData(kWholeLineRole, list.lines.at(i));
        m_listBusy = false;
        if (!list.message.isEmpty())
            ui().showMessage(list.message);
    });
}

void ApiExplorerTab::Cmd_Clear_Click()
{
    m_runner.runHandler([&] { clearList(); });
}

void ApiExplorerTab::List_API_Click()
{
    m_runner.runHandler([&] { choose(); });
}

void ApiExplorerTab::choose()
{
    const QList<QListWidgetItem *> selected = m_listApi->selectedItems();
    if (selected.isEmpty())
        return;
    const QString line = wholeLine(selected.first());
    const std::optional<ApiLine> fields = parseApiLine(line);
    if (!fields) {
        if (line.isEmpty())
            ui().showMessage(u"所选的是空行，不是API接口。"_s);
        else
            ui().showMessage(u"所选行不足五个以“|”分隔的字段，不是有效的API接口：\n"_s + shownLine(line));
        return;
    }

    m_entry = apiEntry(*fields, kivoConfig().docRoot);

    m_frameParam->setTitle(u"提交方式:"_s + shownLine(m_entry.api.submitMethod));
    m_frameParam->setAccessibleName(m_frameParam->title());

    buildForm(m_entry.api.paramTemplate);

    QString html;
    try {
        // docRoot comes from baseUrl unless set: baseUrl is the key to fill in.
        requireSetting(u"baseUrl"_s, kivoConfig().docRoot);
        html = m_client.httpGet(m_entry.docUrl, nullptr, false);
    } catch (...) {
        // The old table belongs to another call; do not leave it standing.
        showDocumentation(QString());
        throw;
    }
    showDocumentation(documentationFragment(html));
}

void ApiExplorerTab::showDocumentation(const QString &fragment)
{
    m_web3->setBodyHtml(u"<style>td,p{font-size:12px;}</style>"_s + fragment);
}

void ApiExplorerTab::buildForm(const QString &paramTemplate)
{
    removeExtraPairs();
    m_form = ApiForm(paramTemplate);
    setPairName(m_pairs[0], m_form.name(0));
    m_pairs[0].box->clear();
    for (qsizetype i = 1; i < m_form.size(); ++i)
        addPair(int(i));
}

void ApiExplorerTab::removeExtraPairs()
{
    m_shownPairs = 1;
    if (m_pairs.size() == 1)
        return;
    // Qt looks a deleted child up from the front of its parent's children:
    // with pair 0 moved to the end, each pair deleted in order is the first.
    m_pairs[0].label->raise();
    m_pairs[0].box->raise();
    for (qsizetype i = 1; i < m_pairs.size(); ++i) {
        delete m_pairs[i].label;
        delete m_pairs[i].box;
    }
    m_pairs.resize(1);
}

// A name too long for its label shows in part; the tooltip gives it whole.
void ApiExplorerTab::setPairName(Pair &pair, const QString &name)
{
    const QString shown = shownLine(name);
    pair.label->setText(shown);
    pair.label->setAccessibleName(shown);
    pair.box->setAccessibleName(shown);
    const bool cut = pair.label->fontMetrics().horizontalAdvance(shown) > pair.label->width();
    pair.label->setToolTip(cut ? shown : QString());
}

void ApiExplorerTab::addPair(int i)
{
    const Pair &zero = m_pairs[0];

    // A copy of pair 0 in size and look.
    Pair pair;
    pair.label = new QLabel(m_pairArea);
    pair.label->hide();
    pair.label->setObjectName(zero.label->objectName());
    pair.label->setProperty("index", i);
    pair.label->setFont(zero.label->font());
    pair.label->setPalette(zero.label->palette());
    pair.label->setAlignment(zero.label->alignment());
    pair.label->setFrameStyle(zero.label->frameStyle());
    pair.label->setWordWrap(zero.label->wordWrap());
    pair.label->setAutoFillBackground(zero.label->autoFillBackground());
    pair.label->setFixedSize(zero.label->size());

    pair.box = new QLineEdit(m_pairArea);
    pair.box->hide();
    pair.box->setObjectName(zero.box->objectName());
    pair.box->setProperty("index", i);
    pair.box->setFont(zero.box->font());
    pair.box->setPalette(zero.box->palette());
    pair.box->setAlignment(zero.box->alignment());
    pair.box->setFrame(zero.box->hasFrame());
    pair.box->setMaxLength(zero.box->maxLength());
    pair.box->setFixedSize(zero.box->size());

    setPairName(pair, m_form.name(i));
    pair.box->clear();
    // Out of Qt's focus chain: inserting each pair would walk the whole chain.
    // Tab reaches it through focusNextPrevChild, and a click still focuses it.
    pair.box->setFocusPolicy(Qt::ClickFocus);
    m_pairs.append(pair);
    place(i);
    // A pair below the frame's lower edge would be cut off whole: it stays
    // hidden, which looks the same. Qt clips every visible child against all
    // its visible siblings when painting, so thousands of shown pairs would
    // take quadratic time.
    if (i < m_form.shownCount()) {
        pair.label->show();
        pair.box->show();
        m_shownPairs = i + 1;
    }
}

bool ApiExplorerTab::focusNextPrevChild(bool next)
{
    // The pairs row by row, between the converter and the test button.
    QWidget *focused = QApplication::focusWidget();
    const int at = focused && focused->parentWidget() == m_pairArea ? focused->property("index").toInt() : -1;
    QWidget *target = nullptr;
    if (at >= 0 && next)
        target = at + 1 < m_shownPairs ? static_cast<QWidget *>(m_pairs[at + 1].box) : m_cmdTest;
    else if (at > 0)
        target = m_pairs[at - 1].box;
    else if (focused == m_cmdTest && !next)
        target = m_pairs[m_shownPairs - 1].box;
    if (!target)
        return QWidget::focusNextPrevChild(next);
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void ApiExplorerTab::place(int i)
{
    const TwipsRect label = m_form.labelRect(i);
    const TwipsRect box = m_form.boxRect(i);
    m_pairs[i].label->move(twipsToPixels(this, label.left), twipsToPixels(this, label.top));
    m_pairs[i].box->move(twipsToPixels(this, box.left), twipsToPixels(this, box.top));
}

void ApiExplorerTab::Cmd_Test_Click()
{
    m_runner.runHandler([&] {
        const TestMethod method = testMethod(m_entry.api.submitMethod);
        if (method == TestMethod::None)
            return;
        QList<std::pair<QString, QString>> pairs;
        pairs.reserve(m_pairs.size());
        for (qsizetype i = 0; i < m_pairs.size(); ++i)
            pairs.append({ m_form.name(i), m_pairs[i].box->text() });
        TestCallParameters call = testCallParameters(pairs, method);
        if (!call.message.isEmpty()) {
            ui().showMessage(call.message);
            return;
        }
        m_textTest->setRawText(sendTestCall(m_client, m_entry.api.apiPath, method, call.param));
    });
}

void ApiExplorerTab::Cmd_Help_Click()
{
    m_runner.runHandler([&] {
        if (m_entry.docUrl.isEmpty()) {
            ui().showMessage(u"还没有选择API接口，请先在列表中选择一个。"_s);
            return;
        }
        requireSetting(u"baseUrl"_s, kivoConfig().docRoot);
        ui().openInBrowser(m_entry.docUrl);
    });
}

} // namespace kivo
