// SPDX-License-Identifier: MIT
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
#include "tools/ApiListModel.h"
#include "tools/ApiTestCall.h"
#include "tools/gui/ApiListView.h"
#include "tools/gui/Utf8Converter.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Worked out at each call and not stored, so every load asks SettingsLocation afresh.
QString listFilePath()
{
    return SettingsLocation::choose(AppDir()).apiListPath();
}

// One text serves both the menu entry and the dialog title. The static keeps the returned
// reference valid after the call.
const QString &pickFileText()
{
    static const QString text = u"选择文件…"_s;
    return text;
}

} // namespace

ApiExplorerTab::ApiExplorerTab(clsKivo &client, HandlerRunner &runner, QWidget *parent)
    : QWidget(parent)
    , m_client(client)
    , m_runner(runner)
{
    // The connections below dereference the controls, so these have to exist first.
    buildControls();
    connect(m_cmdLoadApi, &QPushButton::clicked, this, &ApiExplorerTab::Cmd_LoadAPI_Click);
    connect(m_cmdClear, &QPushButton::clicked, this, &ApiExplorerTab::Cmd_Clear_Click);
    connect(m_cmdTest, &QPushButton::clicked, this, &ApiExplorerTab::Cmd_Test_Click);
    connect(m_cmdHelp, &QPushButton::clicked, this, &ApiExplorerTab::Cmd_Help_Click);
    // The list's Click is a change of its selection, by mouse or keys; a
    // current row set by focus alone selects nothing and chooses nothing.
    connect(m_listApi->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // Filling, emptying or filtering the list can change the selection too. Without the flag
        // such a change would run a choice, which rebuilds the form and fetches a page.
        if (!m_listBusy)
            List_API_Click();
    });
    connect(m_apiFilter, &QLineEdit::textChanged, this, &ApiExplorerTab::filterList);
    auto *focusFilter = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
    // Ctrl+L answers while the focus is on this tab or on a widget inside it, not elsewhere in the
    // window.
    focusFilter->setContext(Qt::WidgetWithChildrenShortcut);
    connect(focusFilter, &QShortcut::activated, this, [this] {
        m_apiFilter->setFocus(Qt::ShortcutFocusReason);
        m_apiFilter->selectAll();
    });
    auto *clearFilter = new QShortcut(QKeySequence(Qt::Key_Escape), m_apiFilter);
    // Escape clears the filter only while the filter box itself has the focus; in other controls
    // the key keeps its own meaning.
    clearFilter->setContext(Qt::WidgetShortcut);
    connect(clearFilter, &QShortcut::activated, m_apiFilter, &QLineEdit::clear);
    auto *pickFile = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), m_pairArea);
    pickFile->setContext(Qt::WidgetWithChildrenShortcut);
    connect(pickFile, &QShortcut::activated, this, [this] {
        // The focus can be on the pair area without being on a value box; the null result then
        // makes the key do nothing.
        if (QLineEdit *box = focusedPairBox())
            pickFileFor(box);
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
    m_apiModel = new ApiListModel(this);
    m_listApi = named(new ApiListView(m_apiModel, m_frame2), "List_API");
    m_listApi->setAccessibleName(m_frame2->title());
    listLayout->addWidget(m_listApi, 1);
    // Inside the list's box, over its rows: the frame keeps its places.
    m_apiFilter = named(new QLineEdit(m_listApi), "apiFilterBox");
    m_apiFilter->setPlaceholderText(u"筛选"_s);
    m_apiFilter->setAccessibleName(m_apiFilter->placeholderText());
    m_apiFilter->setClearButtonEnabled(true);
    m_listApi->setTopWidget(m_apiFilter);
    auto *listButtons = new QHBoxLayout;
    m_cmdLoadApi = makeButton(m_frame2, "Cmd_LoadAPI", u"载入API接口"_s);
    m_cmdClear = makeButton(m_frame2, "Cmd_Clear", u"清除"_s);
    listButtons->addWidget(m_cmdLoadApi);
    listButtons->addWidget(m_cmdClear);
    listLayout->addLayout(listButtons);
    m_frame4 = new Utf8Converter(m_runner, m_frame2);
    listLayout->addWidget(m_frame4);

    // Also fills m_form and m_pairs[0], which the tab order at the end of this method needs.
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

    // Spare width is shared 1 to 2 between the list column and the rest, until the list frame
    // reaches its maximum of 330; from there on the right side takes it all.
    tabLayout->addWidget(m_frame2, 1);
    tabLayout->addLayout(right, 2);

    // The list column top to bottom, then the form, its buttons and the two
    // boxes under it; pairs made later go in after the last pair.
    setTabOrder(m_apiFilter, m_listApi);
    setTabOrder(m_listApi, m_cmdLoadApi);
    setTabOrder(m_cmdLoadApi, m_cmdClear);
    setTabOrder(m_cmdClear, m_frame4->firstInFocusOrder());
    // Shift+Tab from pair 0 relies on this link: focusNextPrevChild finds no target of its own for
    // a step back from index 0 and leaves it to Qt.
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
    // No layout manages the pairs, so the area gets no size from them and needs a fixed one. What
    // lies beyond it is clipped.
    m_pairArea->setFixedSize(
        twipsToPixels(this, ApiForm::kAreaWidth), twipsToPixels(this, ApiForm::kAreaHeight));
    paramLayout->addWidget(m_pairArea);

    // A form with a single placeholder name stands until the first choice. It has to be set before
    // place(0), which reads the positions from it.
    m_form = ApiForm(u"参数名"_s);
    Pair zero;
    zero.label = makeLabel(m_pairArea, "label_ParamName", m_form.name(0));
    zero.box = makeLineBox(m_pairArea, "Text_ParamValue");
    // The index leads from a focused widget back to its entry in m_pairs; focusNextPrevChild and
    // focusedPairBox read it.
    zero.label->setProperty("index", 0);
    zero.box->setProperty("index", 0);
    zero.label->resize(
        twipsToPixels(this, ApiForm::kLabelZero.width), twipsToPixels(this, ApiForm::kLabelZero.height));
    zero.box->resize(
        twipsToPixels(this, ApiForm::kBoxZero.width), twipsToPixels(this, ApiForm::kBoxZero.height));
    zero.box->setAccessibleName(zero.label->text());
    zero.box->installEventFilter(this);
    m_pairs.append(zero);
    // Comes after the append, because place looks the widgets up in m_pairs.
    place(0);
    return m_frameParam;
}

// Drops the loaded lines and the selected line together, since m_selectedLine counts in those
// lines and would point to something else after the next load. The form, the current entry and the
// kept values are not touched.
void ApiExplorerTab::clearList()
{
    m_listBusy = true;
    m_apiModel->clear();
    m_selectedLine = -1;
    m_listBusy = false;
}

void ApiExplorerTab::Cmd_LoadAPI_Click()
{
    m_runner.runHandler([&] {
        // Emptied before the file is read: if reading throws, the list stays empty and does not
        // show the lines of an earlier load.
        clearList();
        ApiListFile list = loadApiList(listFilePath(), kivoConfig().codePage);
        // Raised only after the file is read, so that an exception from loadApiList cannot leave
        // the flag set and the list deaf to clicks.
        m_listBusy = true;
        m_apiModel->setLines(std::move(list.lines));
        // Reads the model's lines, so it has to follow setLines.
        m_listApi->measureRows();
        m_listBusy = false;
        if (!list.message.isEmpty())
            ui().showMessage(list.message);
    });
}

void ApiExplorerTab::Cmd_Clear_Click()
{
    m_runner.runHandler([&] {
        clearList();
        // The values in the boxes on screen stay; only those stored for other choices are
        // forgotten.
        m_keptValues.clear();
    });
}

// The chosen line stays chosen while the filter keeps it; choosing is not
// repeated for it.
void ApiExplorerTab::filterList(const QString &text)
{
    m_runner.runHandler([&] {
        // Selecting the kept row again below changes the selection; the flag stops that from
        // counting as a new choice.
        m_listBusy = true;
        m_apiModel->setFilter(text);
        const int row = m_selectedLine < 0 ? -1 : m_apiModel->rowOfLine(m_selectedLine);
        if (row >= 0) {
            m_listApi->setCurrentRow(row);
            m_listApi->scrollTo(m_apiModel->index(row));
        }
        m_listBusy = false;
    });
}

void ApiExplorerTab::List_API_Click()
{
    m_runner.runHandler([&] { choose(); });
}

void ApiExplorerTab::choose()
{
    const QModelIndexList selected = m_listApi->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return;
    m_selectedLine = m_apiModel->lineIndex(selected.first().row());
    const QString &line = m_apiModel->wholeLine(selected.first().row());
    const std::optional<ApiLine> fields = parseApiLine(line);
    if (!fields) {
        if (line.isEmpty())
            ui().showMessage(u"所选的是空行，不是API接口。"_s);
        else
            ui().showMessage(u"所选行不足五个以“|”分隔的字段，不是有效的API接口：\n"_s + shownLine(line));
        return;
    }

    keepTypedValues();
    m_entry = apiEntry(*fields, kivoConfig().docRoot);

    m_frameParam->setTitle(u"提交方式:"_s + shownLine(m_entry.api.submitMethod));
    m_frameParam->setAccessibleName(m_frameParam->title());

    buildForm(m_entry.api.paramTemplate);

    QString html;
    try {
        // docRoot comes from baseUrl unless set: baseUrl is the key to fill in.
        requireSetting(u"baseUrl"_s, kivoConfig().docRoot);
        html = m_client.httpGet(documentationUrl(m_entry), nullptr, false);
    } catch (...) {
        // The old table belongs to another call; do not leave it standing.
        showDocumentation(QString());
        throw;
    }
    showDocumentation(documentationFragment(html));
}

void ApiExplorerTab::showDocumentation(const QString &fragment)
{
    const ShownDocumentation shown = shownDocumentation(fragment);
    QString body = u"<style>td,p{font-size:12px;}</style>"_s + shown.html;
    // The note is plain text placed into HTML, so it is escaped: a "<" or "&" in it would
    // otherwise be read as markup. The fragment is HTML already and goes in as it is.
    if (shown.isCut())
        body += u"<p>"_s + documentationCutNote(shown).toHtmlEscaped() + u"</p>"_s;
    m_web3->setBodyHtml(body);
}

// Keeps pair 0 and makes the others anew. The old pairs go first, then m_form is replaced, because
// addPair takes names, places and the shown count from it. The caller must have set m_entry
// already, since the kept values are looked up by its line.
void ApiExplorerTab::buildForm(const QString &paramTemplate)
{
    removeExtraPairs();
    m_form = ApiForm(paramTemplate);
    setPairName(m_pairs[0], m_form.name(0));
    m_pairs[0].box->clear();
    // A template with three names adds pairs 1 and 2 here, which gives three pairs with the reused
    // one.
    for (qsizetype i = 1; i < m_form.size(); ++i)
        addPair(int(i));
    // A line without kept values gives an empty list, and the loop below then does nothing. The
    // smaller of the two sizes bounds the loop, so neither list is read past its end.
    const QStringList kept = m_keptValues.value(m_entry.api.line);
    for (qsizetype i = 0; i < std::min(kept.size(), m_pairs.size()); ++i)
        m_pairs[i].box->setText(kept[i]);
}

// What the boxes hold belongs to the entry they were built for.
void ApiExplorerTab::keepTypedValues()
{
    // No choice has been made yet, so there is no line to store the values under.
    if (m_entry.api.line.isEmpty())
        return;
    QStringList values;
    values.reserve(m_pairs.size());
    bool typed = false;
    for (const Pair &pair : std::as_const(m_pairs)) {
        // Empty boxes are stored as well, so that position i stays with pair i: "a", nothing and
        // "b" are kept as three values, not two.
        values.append(pair.box->text());
        typed = typed || !values.last().isEmpty();
    }
    // When every box is empty, an earlier record is removed, so a form the user has emptied comes
    // back empty and not with its old values.
    if (typed)
        m_keptValues.insert(m_entry.api.line, values);
    else
        m_keptValues.remove(m_entry.api.line);
}

void ApiExplorerTab::removeExtraPairs()
{
    // focusNextPrevChild uses m_shownPairs - 1 as an index into m_pairs, so the count must not
    // stay above the size the list is cut to.
    m_shownPairs = 1;
    if (m_pairs.size() == 1)
        return;
    // Qt looks a deleted child up from the front of its parent's children:
    // with pair 0 moved to the end, each pair deleted in order is the first.
    m_pairs[0].label->raise();
    m_pairs[0].box->raise();
    // With pairs 0, 1 and 2 the children now stand as label 1, box 1, label 2, box 2, label 0, box
    // 0, the very order of the deletes.
    for (qsizetype i = 1; i < m_pairs.size(); ++i) {
        delete m_pairs[i].label;
        delete m_pairs[i].box;
    }
    // From the deletes up to this line the entries hold dangling pointers, so nothing that reads
    // m_pairs may be put in between.
    m_pairs.resize(1);
}

// A name too long for its label shows in part; the tooltip gives it whole.
void ApiExplorerTab::setPairName(Pair &pair, const QString &name)
{
    // Only the display uses this form of the name; the test call takes the name from m_form.
    const QString shown = shownLine(name);
    pair.label->setText(shown);
    pair.label->setAccessibleName(shown);
    pair.box->setAccessibleName(shown);
    // Measured against the present width, so the label must have its final size before this call.
    // A name 140 pixels wide in a label of 100 gets the tooltip, one of 90 does not.
    const bool cut = pair.label->fontMetrics().horizontalAdvance(shown) > pair.label->width();
    // The empty string matters for pair 0, which is reused: it removes the tooltip of an earlier,
    // longer name.
    pair.label->setToolTip(cut ? shown : QString());
}

// Pairs must be added in rising order, with i equal to the present size of m_pairs, because the
// index property and place both take i as the position in that list.
void ApiExplorerTab::addPair(int i)
{
    // A reference into m_pairs, good only until the append below, which may move the list's
    // storage. Whatever is needed from pair 0 has to be read before that.
    const Pair &zero = m_pairs[0];

    // A copy of pair 0 in size and look.
    Pair pair;
    pair.label = new QLabel(m_pairArea);
    // Hidden explicitly, because a child made while its parent is not visible would otherwise
    // appear together with the parent, even below the lower edge.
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

    // Follows setFixedSize, since the tooltip depends on the label's width.
    setPairName(pair, m_form.name(i));
    pair.box->clear();
    // Out of Qt's focus chain: inserting each pair would walk the whole chain.
    // Tab reaches it through focusNextPrevChild, and a click still focuses it.
    pair.box->setFocusPolicy(Qt::ClickFocus);
    pair.box->installEventFilter(this);
    m_pairs.append(pair);
    place(i);
    // A pair below the frame's lower edge would be cut off whole: it stays
    // hidden, which looks the same. Qt clips every visible child against all
    // its visible siblings when painting, so thousands of shown pairs would
    // take quadratic time.
    if (i < m_form.shownCount()) {
        pair.label->show();
        pair.box->show();
        // As i rises by one each time, the shown pairs are always the first ones. With 25
        // parameters and a shown count of 10, this ends at 10; pairs 10 to 24 exist hidden and
        // still go into the test call.
        m_shownPairs = i + 1;
    }
}

// Qt hands Tab from a focused child up through its parents, which is how the keys pressed in the
// value boxes arrive here.
bool ApiExplorerTab::focusNextPrevChild(bool next)
{
    // The pairs row by row, between the converter and the test button.
    QWidget *focused = QApplication::focusWidget();
    // Minus one stands for any focus outside the pair area.
    const int at = focused && focused->parentWidget() == m_pairArea ? focused->property("index").toInt() : -1;
    // With three pairs shown, Tab goes from box 1 to box 2 and from box 2 to the test button, and
    // Shift+Tab on that button goes back to box 2.
    QWidget *target = nullptr;
    if (at >= 0 && next)
        target = at + 1 < m_shownPairs ? static_cast<QWidget *>(m_pairs[at + 1].box) : m_cmdTest;
    else if (at > 0)
        target = m_pairs[at - 1].box;
    else if (focused == m_cmdTest && !next)
        target = m_pairs[m_shownPairs - 1].box;
    if (!target)
        return QWidget::focusNextPrevChild(next);
    // The Tab reasons make a line edit select its whole text on entry, as it does when Qt itself
    // moves the focus.
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

QLineEdit *ApiExplorerTab::focusedPairBox() const
{
    QWidget *focused = QApplication::focusWidget();
    if (!focused || focused->parentWidget() != m_pairArea)
        return nullptr;
    const int at = focused->property("index").toInt();
    // A widget without the property reads as index 0, so the pointer is compared as well before
    // the box is taken as a pair's box.
    return at < m_pairs.size() && m_pairs[at].box == focused ? m_pairs[at].box : nullptr;
}

bool ApiExplorerTab::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ContextMenu)
        return QWidget::eventFilter(watched, event);
    auto *box = qobject_cast<QLineEdit *>(watched);
    if (!box || box->parentWidget() != m_pairArea)
        return QWidget::eventFilter(watched, event);
    // Qt leaves the deletion of this menu to the caller. The pointer frees it after exec returns,
    // and a picked entry is handled inside exec, while the menu still exists.
    std::unique_ptr<QMenu> menu(box->createStandardContextMenu());
    QAction *pick = menu->addAction(pickFileText());
    pick->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(pick, &QAction::triggered, this, [this, box] { pickFileFor(box); });
    menu->exec(static_cast<QContextMenuEvent *>(event)->globalPos());
    // Stops the event here; otherwise the box would open its own standard menu after this one.
    return true;
}

void ApiExplorerTab::pickFileFor(QLineEdit *box)
{
    m_runner.runHandler([&] {
        FileDialogOptions options;
        options.title = pickFileText();
        options.initialPath = box->text();
        options.fileMustExist = true;
        const QString path = ui().getOpenFileName(options);
        // Without a path the box keeps its text and the focus is not moved.
        if (path.isEmpty())
            return;
        box->setText(path);
        box->setFocus(Qt::OtherFocusReason);
    });
}

// Needs index i in both m_form and m_pairs. A twip is 1/1440 inch, so at 96 dots per inch 15 of
// them make one pixel and a left edge of 300 twips lies at 20 pixels.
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
        // Ends without a message, and the result box keeps its last content.
        if (method == TestMethod::None)
            return;
        QList<std::pair<QString, QString>> pairs;
        pairs.reserve(m_pairs.size());
        // Runs over all pairs, not just the shown ones, and pairs each box with the unshortened
        // name from m_form.
        for (qsizetype i = 0; i < m_pairs.size(); ++i)
            pairs.append({ m_form.name(i), m_pairs[i].box->text() });
        TestCallParameters call = testCallParameters(pairs, method);
        if (!call.message.isEmpty()) {
            ui().showMessage(call.message);
            return;
        }
        // The box is written only after the call has returned, so an exception leaves the previous
        // result standing.
        m_textTest->setRawText(sendTestCall(m_client, m_entry.api.apiPath, method, call.param));
    });
}

void ApiExplorerTab::Cmd_Help_Click()
{
    m_runner.runHandler([&] {
        if (m_entry.docUrl.isEmpty() && m_entry.docRefusal.isEmpty()) {
            ui().showMessage(u"还没有选择API接口，请先在列表中选择一个。"_s);
            return;
        }
        requireSetting(u"baseUrl"_s, kivoConfig().docRoot);
        ui().openInBrowser(documentationUrl(m_entry));
    });
}

} // namespace kivo
