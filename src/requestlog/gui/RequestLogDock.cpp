// SPDX-License-Identifier: MIT
#include "requestlog/gui/RequestLogDock.h"

#include "platform/Clock.h"
#include "platform/gui/Controls.h"
#include "platform/gui/RawTextBox.h"
#include "requestlog/CurlCommand.h"
#include "requestlog/HarExport.h"
#include "requestlog/RecordCompare.h"
#include "requestlog/RecordResend.h"
#include "requestlog/RequestLog.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kivo {

// One line that never asks for more width than it is given: the text is
// elided in the middle (a path keeps its start and its end) and the whole of
// it stands in the tooltip.
class NoteLabel final : public QLabel
{
public:
    explicit NoteLabel(QWidget *parent)
        : QLabel(parent)
    {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    void setNote(const QString &text)
    {
        setText(text);
        setToolTip(text);
    }
    QSize minimumSizeHint() const override { return { 0, QLabel::minimumSizeHint().height() }; }
    QSize sizeHint() const override { return { 0, QLabel::sizeHint().height() }; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
        style()->drawItemText(
            &painter, area, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
    }
};

namespace {

QPlainTextEdit *readOnlyBox(QWidget *parent, const char *name, const QString &accessibleName)
{
    auto *box = named(new QPlainTextEdit(parent), name);
    box->setReadOnly(true);
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    box->setTabChangesFocus(true);
    box->setAccessibleName(accessibleName);
    return box;
}

// A page that scrolls rather than make the panel tall.
QScrollArea *scrolledPage(QWidget *parent, QWidget *content, const char *name)
{
    auto *scroll = named(new QScrollArea(parent), name);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    content->setParent(scroll);
    scroll->setWidget(content);
    return scroll;
}

NoteLabel *makeNote(QWidget *parent, const char *name, const QString &text)
{
    auto *note = named(new NoteLabel(parent), name);
    note->setNote(text);
    return note;
}

// A hint that wraps: its width is the page's, never its longest word's (a
// base string has no blank to break at); the whole text stands in the tooltip.
void makeWrappingHint(QLabel *hint)
{
    hint->setWordWrap(true);
    hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    hint->setMinimumWidth(1);
    hint->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void setHint(QLabel *hint, const QString &text)
{
    hint->setText(text);
    hint->setToolTip(text);
}

QWidget *captioned(QWidget *parent, const QString &caption, QWidget *box)
{
    auto *holder = new QWidget(parent);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(caption, holder);
    label->setBuddy(box);
    layout->addWidget(label);
    layout->addWidget(box, 1);
    return holder;
}

} // namespace

RequestLogDock::RequestLogDock(RequestLog &log, std::function<KnownValues()> knownValues,
    std::function<QString()> bodyFileDir, QWidget *parent)
    : QDockWidget(u"请求记录"_s, parent)
    , m_log(log)
    , m_knownValues(std::move(knownValues))
    , m_bodyFileDir(std::move(bodyFileDir))
{
    setObjectName(u"requestLogDock"_s);
    setAllowedAreas(Qt::BottomDockWidgetArea | Qt::TopDockWidgetArea);
    toggleViewAction()->setShortcut(Qt::Key_F12);
    toggleViewAction()->setObjectName(u"requestLogToggle"_s);
}

void RequestLogDock::setVisible(bool visible)
{
    if (visible)
        ensureBuilt();
    QDockWidget::setVisible(visible);
}

void RequestLogDock::ensureBuilt()
{
    if (m_list)
        return;
    buildControls();
    connect(&m_log, &RequestLog::recordAdded, this, &RequestLogDock::add);
    connect(&m_log, &RequestLog::recordFinished, this, &RequestLogDock::update);
    connect(&m_log, &RequestLog::cleared, this, [this] { m_refused.clear(); });
    connect(&m_log, &RequestLog::cleared, this, &RequestLogDock::rebuildList);
    connect(&m_log, &RequestLog::cleared, this, &RequestLogDock::clearComparison);
    connect(m_list, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        m_currentId = item ? item->data(0, Qt::UserRole).toULongLong() : 0;
        m_note->clear();
        showCurrent();
    });
    connect(m_showTokens, &QCheckBox::toggled, this, [this] { rebuildList(); });
    connect(m_filter, &QLineEdit::textChanged, this, &RequestLogDock::applyFilter);
    connect(m_onlyFailures, &QCheckBox::toggled, this, &RequestLogDock::applyFilter);
    connect(m_indentJson, &QCheckBox::toggled, this, &RequestLogDock::showCurrent);
    connect(m_copyCurl, &QPushButton::clicked, this, &RequestLogDock::copyAsCurl);
    connect(m_copyMasked, &QPushButton::clicked, this, &RequestLogDock::copyMasked);
    connect(m_compare, &QPushButton::clicked, this, &RequestLogDock::compareChosen);
    connect(m_resend, &QPushButton::clicked, this, &RequestLogDock::editResend);
    connect(m_resendAdd, &QPushButton::clicked, this, [this] {
        const int row = m_resendParameters->rowCount();
        m_resendParameters->insertRow(row);
        m_resendParameters->setItem(row, 0, new QTableWidgetItem);
        m_resendParameters->setItem(row, 1, new QTableWidgetItem);
        m_resendParameters->setCurrentCell(row, 0);
    });
    connect(m_resendRemove, &QPushButton::clicked, this, [this] {
        if (m_resendParameters->currentRow() >= 0)
            m_resendParameters->removeRow(m_resendParameters->currentRow());
    });
    connect(m_resendSend, &QPushButton::clicked, this, &RequestLogDock::sendResend);
    connect(m_exportRecord, &QAction::triggered, this, [this] { exportHar(false); });
    connect(m_exportAll, &QAction::triggered, this, [this] { exportHar(true); });
    connect(m_list, &QTreeWidget::itemSelectionChanged, this,
        [this] { m_compare->setEnabled(m_list->selectedItems().size() == 2); });
    connect(m_clear, &QPushButton::clicked, this, [this] { m_log.clear(); });
    rebuildList();
}

void RequestLogDock::installInto(QMainWindow *window)
{
    window->addDockWidget(Qt::BottomDockWidgetArea, this);
    hide();
    window->addAction(toggleViewAction());
    // The tabs give up height to the panel and scroll instead: opening it never
    // makes the window taller than its screen.
    if (QWidget *central = window->centralWidget(); central && !qobject_cast<QScrollArea *>(central)) {
        auto *scroll = named(new QScrollArea(window), "centralScroll");
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setFocusPolicy(Qt::NoFocus);
        window->takeCentralWidget();
        scroll->setWidget(central);
        window->setCentralWidget(scroll);
    }
    // The button shows the action's tooltip, and the action's own follows its text.
    toggleViewAction()->setToolTip(u"请求记录 (F12)"_s);

    auto *summary = named(new QLabel(window->statusBar()), "answerSummary");
    auto *button = named(new QToolButton(window->statusBar()), "requestLogButton");
    button->setDefaultAction(toggleViewAction());
    button->setFocusPolicy(Qt::NoFocus); // F12 is its key; the tabs' Tab order stays as it was
    window->statusBar()->addPermanentWidget(summary);
    window->statusBar()->addPermanentWidget(button);
    connect(&m_log, &RequestLog::recordFinished, summary, [this, summary](quint64 id) {
        if (const RequestRecord *record = m_log.find(id))
            summary->setText(answerSummary(*record));
    });
}

void RequestLogDock::buildControls()
{
    auto *body = new QWidget(this);
    auto *layout = new QVBoxLayout(body);

    auto *bar = new QHBoxLayout;
    m_showTokens = named(new QCheckBox(u"显示令牌"_s, body), "showTokens");
    m_indentJson = named(new QCheckBox(u"JSON 缩进"_s, body), "indentJson");
    m_copyCurl = makeButton(body, "copyAsCurl", u"复制为 curl"_s);
    m_copyMasked = makeButton(body, "copyMaskedCurl", u"复制（隐去令牌）"_s);
    m_compare = makeButton(body, "compareRecords", u"比较"_s);
    m_compare->setToolTip(u"按住 Ctrl 选两条记录，比较它们的签名基串、参数和请求头"_s);
    m_compare->setEnabled(false);
    m_resend = makeButton(body, "resendRecord", u"重新发送"_s);
    m_resend->setToolTip(u"在“重新发送”页修改这条请求后再发：签过名的请求重新签名"_s);
    m_clear = makeButton(body, "clearRequests", u"清空"_s);
    m_exportHar = named(new QToolButton(body), "exportHar");
    m_exportHar->setText(u"导出 HAR"_s);
    m_exportHar->setPopupMode(QToolButton::InstantPopup);
    m_exportHar->setToolTip(
        u"导出为 HAR 1.2（浏览器开发者工具和接口工具都能读）；密钥不导出，令牌按“显示令牌”"_s);
    auto *exportMenu = new QMenu(m_exportHar);
    m_exportRecord = exportMenu->addAction(u"导出这条记录"_s);
    m_exportRecord->setObjectName(u"exportHarRecord"_s);
    m_exportAll = exportMenu->addAction(u"导出全部记录"_s);
    m_exportAll->setObjectName(u"exportHarAll"_s);
    m_exportHar->setMenu(exportMenu);
    m_note = makeNote(body, "requestNote", QString());
    bar->addWidget(m_showTokens);
    bar->addWidget(m_indentJson);
    bar->addWidget(m_copyCurl);
    bar->addWidget(m_copyMasked);
    bar->addWidget(m_compare);
    bar->addWidget(m_resend);
    bar->addWidget(m_exportHar);
    bar->addWidget(m_clear);
    bar->addWidget(m_note, 1);
    layout->addLayout(bar);

    auto *split = new QSplitter(Qt::Horizontal, body);
    auto *listSide = new QWidget(split);
    auto *listLayout = new QVBoxLayout(listSide);
    listLayout->setContentsMargins(0, 0, 0, 0);
    auto *filterBar = new QHBoxLayout;
    m_filter = named(new QLineEdit(listSide), "requestFilter");
    m_filter->setPlaceholderText(u"筛选：路径、方法、状态、地址"_s);
    m_filter->setClearButtonEnabled(true);
    m_filter->setAccessibleName(u"筛选请求记录"_s);
    m_onlyFailures = named(new QCheckBox(u"只看失败"_s, listSide), "onlyFailures");
    filterBar->addWidget(m_filter, 1);
    filterBar->addWidget(m_onlyFailures);
    listLayout->addLayout(filterBar);
    m_list = named(new QTreeWidget(listSide), "requestList");
    listLayout->addWidget(m_list, 1);
    m_list->setHeaderLabels({ u"时间"_s, u"方法"_s, u"路径"_s, u"状态"_s, u"耗时"_s });
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection); // two rows to compare
    m_list->setUniformRowHeights(true);
    m_list->setAccessibleName(u"请求记录"_s);
    m_list->header()->setStretchLastSection(false);
    for (int column : { 0, 1, 3, 4 })
        m_list->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    m_list->header()->setSectionResizeMode(2, QHeaderView::Stretch);
    m_list->setMinimumWidth(360);

    m_pages = named(new QTabWidget(split), "requestPages");
    m_request = readOnlyBox(m_pages, "requestPage", u"请求"_s);
    m_request->setLineWrapMode(QPlainTextEdit::WidgetWidth); // an address is one long word
    m_request->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_answer = named(new RawTextBox(m_pages), "answerPage");
    m_answer->setReadOnly(true);
    m_answer->setTabChangesFocus(true);
    m_answer->setAccessibleName(u"应答"_s);

    // The page holds three boxes: it scrolls rather than make the panel tall.
    auto *signatureScroll = new QScrollArea(m_pages);
    signatureScroll->setFrameShape(QFrame::NoFrame);
    signatureScroll->setWidgetResizable(true);
    auto *signature = named(new QWidget(signatureScroll), "signaturePage");
    auto *signatureLayout = new QVBoxLayout(signature);
    m_signed = readOnlyBox(signature, "signedText", u"签名"_s);
    // A base string has no blanks to break at.
    m_signed->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_signed->setWordWrapMode(QTextOption::WrapAnywhere);
    m_hint = makeLabel(signature, "signatureHint", QString());
    makeWrappingHint(m_hint);
    m_expected = readOnlyBox(signature, "expectedBase", u"平台期望的签名基串"_s);
    m_sent = readOnlyBox(signature, "sentBase", u"本程序签名的基串"_s);
    auto *sideBySide = new QSplitter(Qt::Horizontal, signature);
    sideBySide->addWidget(captioned(sideBySide, u"平台期望的签名基串"_s, m_expected));
    sideBySide->addWidget(captioned(sideBySide, u"本程序签名的基串"_s, m_sent));
    signatureLayout->addWidget(m_signed, 1);
    signatureLayout->addWidget(m_hint);
    signatureLayout->addWidget(sideBySide, 2);

    m_pages->addTab(m_request, u"请求"_s);
    m_pages->addTab(m_answer, u"应答"_s);
    signatureScroll->setWidget(signature);
    m_pages->addTab(signatureScroll, u"签名"_s);
    auto *compare = new QWidget(m_pages);
    auto *compareLayout = new QVBoxLayout(compare);
    m_compareHint = makeLabel(compare, "compareHint", u"按住 Ctrl 选两条记录，再按“比较”。"_s);
    makeWrappingHint(m_compareHint);
    m_compareTable = named(new QTreeWidget(compare), "compareTable");
    m_compareTable->setHeaderLabels({ u"项"_s, u"名称"_s, u"较早的记录"_s, u"较晚的记录"_s });
    m_compareTable->setRootIsDecorated(false);
    m_compareTable->setUniformRowHeights(true);
    m_compareTable->setAccessibleName(u"比较两条记录"_s);
    compareLayout->addWidget(m_compareHint);
    compareLayout->addWidget(m_compareTable, 1);
    m_comparePage = scrolledPage(m_pages, compare, "comparePage");
    m_pages->addTab(m_comparePage, u"比较"_s);
    m_resendPage = scrolledPage(m_pages, buildResendPage(m_pages), "resendPage");
    m_pages->addTab(m_resendPage, u"重新发送"_s);
    split->addWidget(listSide);
    split->addWidget(m_pages);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    layout->addWidget(split, 1);
    setWidget(body);
}

void RequestLogDock::showEvent(QShowEvent *event)
{
    QDockWidget::showEvent(event);
    // The first time it opens it takes a good part of the window, enough to
    // read two base strings side by side.
    auto *window = qobject_cast<QMainWindow *>(parentWidget());
    if (window && !m_sized && !isFloating()) {
        m_sized = true;
        // Once the window has laid the dock out; the tabs keep what they need.
        QTimer::singleShot(0, this,
            [this, window] { window->resizeDocks({ this }, { window->height() * 9 / 20 }, Qt::Vertical); });
    }
    if (m_pagesStale)
        showCurrent();
}

void RequestLogDock::hideEvent(QHideEvent *event)
{
    // Closed by the user (F12, the status bar button, the close button), not
    // hidden with a minimized window: tokens go back under cover.
    if (!event->spontaneous() && m_showTokens)
        m_showTokens->setChecked(false);
    QDockWidget::hideEvent(event);
}

RequestMask RequestLogDock::maskFor(const RequestRecord &record) const
{
    return maskForRecord(record, knownValues(), m_showTokens->isChecked());
}

// The held values only grow: their count tells whether the mask built of
// them is still whole.
const RequestMask &RequestLogDock::heldMask() const
{
    const KnownValues &held = knownValues();
    const bool showTokens = m_showTokens->isChecked();
    if (!m_heldMask || m_heldMaskCount != held.size() || m_heldMask->showsTokens() != showTokens) {
        m_heldMask.emplace(showTokens);
        m_heldMask->addValues(held);
        m_heldMaskCount = held.size();
    }
    return *m_heldMask;
}

// A row shows no query and no body: the address and the known values are
// enough, and a large answer is not read for every request that comes in.
RequestMask RequestLogDock::rowMask(const RequestRecord &record) const
{
    RequestMask mask = heldMask();
    addUserInfo(mask, record.address);
    mask.learn(QString::fromUtf8(record.address));
    return mask;
}

void RequestLogDock::add(quint64 id)
{
    const RequestRecord *record = m_log.find(id);
    if (!record)
        return;
    // Whoever watches the newest request goes on watching the newest; an
    // older one chosen stays chosen.
    const bool followNewest
        = !m_list->currentItem() || m_list->indexOfTopLevelItem(m_list->currentItem()) == 0;
    auto *item = makeItem(*record);
    m_list->insertTopLevelItem(0, item);
    // Records the log let go of leave the list too, oldest at the bottom.
    while (m_list->topLevelItemCount() > 0) {
        QTreeWidgetItem *oldest = m_list->topLevelItem(m_list->topLevelItemCount() - 1);
        if (m_log.find(oldest->data(0, Qt::UserRole).toULongLong()))
            break;
        delete oldest;
    }
    if (followNewest && !item->isHidden())
        m_list->setCurrentItem(item);
}

QTreeWidgetItem *RequestLogDock::makeItem(const RequestRecord &record) const
{
    auto *item = new QTreeWidgetItem;
    item->setData(0, Qt::UserRole, record.id);
    fillItem(item, record);
    return item;
}

// The row's texts, and what the filter looks at, kept with it: typing in the
// filter reads no record again.
void RequestLogDock::fillItem(QTreeWidgetItem *item, const RequestRecord &record) const
{
    const RequestMask mask = rowMask(record);
    const QStringList row = recordRow(record, mask);
    for (int c = 0; c < row.size(); ++c)
        item->setText(c, row.at(c));
    item->setData(0, kSearchTextRole, rowSearchText(record, mask));
    item->setData(0, kFailedRole, refused(record));
    item->setHidden(!passesFilter(item));
}

// Read once the answer is in, before the budget may take the answer away;
// the list is rebuilt without reading every answer again.
bool RequestLogDock::refused(const RequestRecord &record) const
{
    if (!record.finished)
        return false;
    const auto known = m_refused.constFind(record.id);
    if (known != m_refused.constEnd())
        return *known;
    const bool answer = failedOrRefused(record);
    if (m_refused.size() >= 2 * RequestLog::kCapacity && !m_log.records().empty()) {
        const quint64 oldest = m_log.records().front().id;
        m_refused.removeIf([oldest](const auto &entry) { return entry.key() < oldest; });
    }
    m_refused.insert(record.id, answer);
    return answer;
}

bool RequestLogDock::passesFilter(const QTreeWidgetItem *item) const
{
    if (m_onlyFailures->isChecked() && !item->data(0, kFailedRole).toBool())
        return false;
    return rowMatches(item->data(0, kSearchTextRole).toString(), m_filter->text());
}

void RequestLogDock::applyFilter()
{
    QTreeWidgetItem *firstShown = nullptr;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = m_list->topLevelItem(i);
        const bool hidden = !passesFilter(item);
        if (item->isHidden() != hidden) // each change lays the list out again
            item->setHidden(hidden);
        if (!firstShown && !hidden)
            firstShown = item;
    }
    // The pages show a row that can be seen.
    if (!m_list->currentItem() || m_list->currentItem()->isHidden()) {
        if (firstShown)
            m_list->setCurrentItem(firstShown);
    }
}

void RequestLogDock::update(quint64 id)
{
    const RequestRecord *record = m_log.find(id);
    if (!record)
        return;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = m_list->topLevelItem(i);
        if (item->data(0, Qt::UserRole).toULongLong() != id)
            continue;
        fillItem(item, *record);
        break;
    }
    if (id == m_currentId)
        showCurrent();
}

void RequestLogDock::rebuildList()
{
    const quint64 current = m_currentId;
    m_list->clear();
    m_currentId = 0;
    QTreeWidgetItem *keep = nullptr;
    for (auto it = m_log.records().rbegin(); it != m_log.records().rend(); ++it) {
        auto *item = makeItem(*it);
        m_list->addTopLevelItem(item);
        if (it->id == current)
            keep = item;
    }
    if (!keep && m_list->topLevelItemCount() > 0)
        keep = m_list->topLevelItem(0);
    if (keep)
        m_list->setCurrentItem(keep);
    else
        showCurrent();
}

void RequestLogDock::showCurrent()
{
    // Pages are filled when they can be seen: a hidden panel costs the
    // requests nothing but a row.
    m_pagesStale = !isVisible();
    if (m_pagesStale)
        return;
    const RequestRecord *record = m_currentId ? m_log.find(m_currentId) : nullptr;
    m_copyCurl->setEnabled(record != nullptr);
    m_copyMasked->setEnabled(record != nullptr);
    m_resend->setEnabled(record != nullptr && m_resender != nullptr);
    if (!record) {
        m_request->clear();
        m_answer->setRawText(QString());
        m_signed->clear();
        m_hint->clear();
        m_expected->clear();
        m_sent->clear();
        return;
    }
    const RequestMask mask = maskFor(*record);
    m_request->setPlainText(requestPageText(*record, mask));
    m_answer->setRawText(answerPageText(*record, mask, m_indentJson->isChecked()));
    const SignaturePage page = signaturePage(*record, mask);
    m_signed->setPlainText(page.signedText);
    setHint(m_hint, page.hint);
    m_expected->setPlainText(
        page.expected.isEmpty() && record->signing ? u"（平台没有给出期望的基串）"_s : page.expected);
    m_sent->setPlainText(page.sent);
}

void RequestLogDock::copyAsCurl()
{
    const RequestRecord *record = m_currentId ? m_log.find(m_currentId) : nullptr;
    if (!record)
        return;
    const CurlCommand curl = curlCommand(*record, m_bodyFileDir ? m_bodyFileDir() : QString());
    if (curl.command.isEmpty()) {
        m_note->setNote(curl.problem);
        return;
    }
    // The command holds the tokens, since it is to be run: it goes to the
    // clipboard only, never on screen.
    QGuiApplication::clipboard()->setText(curl.command);
    const QString holds = u"：命令里有令牌和签名（重放请求要用），请勿外传"_s;
    m_note->setNote(curl.bodyFile.isEmpty()
            ? u"curl 命令已复制到剪贴板"_s + holds
            : u"curl 命令已复制到剪贴板"_s + holds + u"；请求体写在 %1"_s.arg(curl.bodyFile));
}

void RequestLogDock::copyMasked()
{
    const RequestRecord *record = m_currentId ? m_log.find(m_currentId) : nullptr;
    if (!record)
        return;
    const CurlCommand curl = maskedCurlCommand(*record, maskForRecord(*record, knownValues(), false));
    if (curl.command.isEmpty()) {
        m_note->setNote(curl.problem);
        return;
    }
    QGuiApplication::clipboard()->setText(curl.command);
    m_note->setNote(u"已复制隐去令牌、密钥和签名的 curl 命令，可以贴到工单和聊天里；它不能用来重放请求"_s);
}

QWidget *RequestLogDock::buildResendPage(QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    auto *line = new QHBoxLayout;
    m_resendMethod = named(new QComboBox(page), "resendMethod");
    m_resendMethod->addItems({ u"GET"_s, u"POST"_s });
    m_resendAddress = named(new QLineEdit(page), "resendAddress");
    m_resendAddress->setAccessibleName(u"地址"_s);
    line->addWidget(m_resendMethod);
    line->addWidget(m_resendAddress, 1);
    layout->addLayout(line);
    // The buttons above the table: in sight however little height the page has.
    auto *buttons = new QHBoxLayout;
    m_resendAdd = makeButton(page, "addParameter", u"添加参数"_s);
    m_resendRemove = makeButton(page, "removeParameter", u"删除参数"_s);
    m_resendSend = makeButton(page, "sendResend", u"发送"_s);
    m_resendNote = makeNote(page, "resendNote", u"先选一条记录，再按“重新发送”。"_s);
    buttons->addWidget(m_resendAdd);
    buttons->addWidget(m_resendRemove);
    buttons->addWidget(m_resendSend);
    buttons->addWidget(m_resendNote, 1);
    layout->addLayout(buttons);
    m_resendParameters = named(new QTableWidget(0, 2, page), "resendParameters");
    m_resendParameters->setHorizontalHeaderLabels({ u"参数"_s, u"值"_s });
    m_resendParameters->horizontalHeader()->setStretchLastSection(true);
    m_resendParameters->verticalHeader()->hide();
    m_resendParameters->setMinimumHeight(3 * m_resendParameters->fontMetrics().height());
    layout->addWidget(m_resendParameters, 1);
    m_resendSend->setEnabled(false);
    return page;
}

// The chosen record into the editor; nothing is sent yet.
void RequestLogDock::editResend()
{
    const RequestRecord *record = m_currentId ? m_log.find(m_currentId) : nullptr;
    if (!record)
        return;
    m_resendRequest = resendRequestFor(*record);
    const RequestMask mask = maskFor(*record);
    m_resendMethod->setCurrentText(m_resendRequest.method);
    m_resendAddress->setText(m_resendRequest.endpoint);
    m_resendParameters->setRowCount(0);
    for (const auto &[name, value] : std::as_const(m_resendRequest.parameters)) {
        const int row = m_resendParameters->rowCount();
        m_resendParameters->insertRow(row);
        m_resendParameters->setItem(row, 0, new QTableWidgetItem(name));
        auto *valueItem = new QTableWidgetItem(mask.apply(value));
        // A hidden value goes out as it was unless it is typed over.
        valueItem->setData(Qt::UserRole, value);
        valueItem->setData(Qt::UserRole + 1, valueItem->text());
        m_resendParameters->setItem(row, 1, valueItem);
    }
    const bool isSigned = m_resendRequest.kind == ResendKind::Signed;
    m_resendSend->setText(isSigned ? u"重新签名并发送"_s : u"发送"_s);
    m_resendSend->setEnabled(m_resendRequest.problem.isEmpty());
    if (!m_resendRequest.problem.isEmpty())
        m_resendNote->setNote(m_resendRequest.problem);
    else if (isSigned)
        m_resendNote->setNote(u"发送时换上新的 oauth_nonce 和 oauth_timestamp，用现在的密钥和令牌重新签名"_s);
    else if (m_resendRequest.kind == ResendKind::TokenAuthorized)
        m_resendNote->setNote(u"发送时用现在的 OAuth 2 令牌（到期先续期）"_s);
    else
        m_resendNote->setNote(u"按原样发送"_s);
    m_pages->setCurrentWidget(m_resendPage);
}

void RequestLogDock::sendResend()
{
    if (!m_resender || m_resendRequest.from == 0)
        return;
    ResendRequest request = m_resendRequest;
    request.method = m_resendMethod->currentText();
    request.endpoint = m_resendAddress->text().trimmed();
    request.parameters.clear();
    for (int row = 0; row < m_resendParameters->rowCount(); ++row) {
        const QTableWidgetItem *name = m_resendParameters->item(row, 0);
        const QTableWidgetItem *value = m_resendParameters->item(row, 1);
        if (!name || name->text().trimmed().isEmpty())
            continue;
        const QVariant kept = value ? value->data(Qt::UserRole) : QVariant();
        const QString shown = value ? value->text() : QString();
        // Left as shown (masked): the value it stood for.
        const bool untouched = kept.isValid() && value->data(Qt::UserRole + 1).toString() == shown;
        request.parameters.append({ name->text().trimmed(), untouched ? kept.toString() : shown });
    }
    const quint64 before = m_log.records().empty() ? 0 : m_log.records().back().id;
    m_resender(request);
    // The new request is the first after that one to the same address (a
    // renewal may go first).
    for (const RequestRecord &record : m_log.records()) {
        if (record.id > before && record.redirectedFrom == 0
            && QString::fromUtf8(record.address).section(u'?', 0, 0) == request.endpoint) {
            m_log.markResent(record.id, request.from);
            update(record.id);
            m_resendNote->setNote(u"已发送：新记录重新发送了第 %1 条记录"_s.arg(request.from));
            break;
        }
    }
}

void RequestLogDock::setResender(std::function<void(const ResendRequest &)> resender)
{
    m_resender = std::move(resender);
}

// The records compared are gone with the list.
void RequestLogDock::clearComparison()
{
    if (!m_compareTable)
        return;
    m_compareTable->clear();
    setHint(m_compareHint, QString());
}

void RequestLogDock::compareChosen()
{
    const QList<QTreeWidgetItem *> chosen = m_list->selectedItems();
    if (chosen.size() != 2)
        return;
    const RequestRecord *a = m_log.find(chosen.at(0)->data(0, Qt::UserRole).toULongLong());
    const RequestRecord *b = m_log.find(chosen.at(1)->data(0, Qt::UserRole).toULongLong());
    if (!a || !b)
        return;
    if (a->id > b->id)
        std::swap(a, b);
    // One mask for both: a token learned in one is hidden in the other.
    RequestMask mask = maskFor(*a);
    addUserInfo(mask, b->address);
    mask.learn(QString::fromUtf8(b->address));
    if (b->bodyKind == BodyKind::Text)
        mask.learn(QString::fromUtf8(b->body));
    mask.learn(QString::fromUtf8(b->responseBody));
    if (b->signing)
        mask.learn(b->signing->baseString);
    const RecordComparison comparison = compareRecords(*a, *b, mask);
    setHint(m_compareHint, comparison.hint);
    m_compareTable->clear();
    for (const ComparedLine &line : comparison.lines) {
        auto *item = new QTreeWidgetItem(m_compareTable,
            { line.section, line.name, line.first.isNull() ? u"（无）"_s : line.first,
                line.second.isNull() ? u"（无）"_s : line.second });
        if (line.differs) {
            item->setText(1, line.name + u"　◀ 不同"_s);
            QFont bold = item->font(1);
            bold.setBold(true);
            for (int c = 0; c < 4; ++c)
                item->setFont(c, bold);
        }
        item->setData(0, Qt::UserRole, line.differs);
    }
    m_compareTable->resizeColumnToContents(0);
    m_compareTable->resizeColumnToContents(1);
    m_pages->setCurrentWidget(m_comparePage);
}

// Where a body file of 复制为 curl goes, readable by the
// owner only: with tokens shown it holds them.
void RequestLogDock::exportHar(bool all)
{
    QList<const RequestRecord *> records;
    if (all) {
        for (const RequestRecord &record : m_log.records())
            records.append(&record);
    } else if (const RequestRecord *record = m_currentId ? m_log.find(m_currentId) : nullptr) {
        records.append(record);
    }
    if (records.isEmpty()) {
        m_note->setNote(u"没有可以导出的记录"_s);
        return;
    }
    const QString dir = m_bodyFileDir ? m_bodyFileDir() : QString();
    const bool showTokens = m_showTokens->isChecked();
    const QByteArray document
        = harDocument(records, knownValues(), showTokens, QCoreApplication::applicationVersion());
    QString problem;
    const QString path = writeNewHarFile(QDir(dir).absolutePath(),
        u"kivo-requests-%1"_s.arg(Clock::now().toString(u"yyyyMMdd-HHmmss"_s)), document, &problem);
    if (path.isEmpty()) {
        m_note->setNote(problem);
        return;
    }
    m_lastHarPath = path;
    m_note->setNote(u"已导出 %1 条记录到 %2（%3）"_s.arg(records.size())
                        .arg(path, showTokens ? u"含令牌，请勿外传"_s : u"令牌已隐去"_s));
}

const KnownValues &RequestLogDock::knownValues() const
{
    // What the client holds now joins every value held before it.
    if (m_knownValues)
        m_log.holdValues(m_knownValues());
    return m_log.heldValues();
}

} // namespace kivo
