// SPDX-License-Identifier: MIT
#include "requestlog/gui/RequestLogDock.h"

#include "platform/gui/Controls.h"
#include "platform/gui/RawTextBox.h"
#include "platform/system/Clock.h"
#include "requestlog/CurlCommand.h"
#include "requestlog/HarExport.h"
#include "requestlog/RecordCompare.h"
#include "requestlog/RecordText.h"
#include "requestlog/RequestLog.h"
#include "requestlog/gui/CompareView.h"
#include "requestlog/gui/NoteLabel.h"
#include "requestlog/gui/PanelControls.h"
#include "requestlog/gui/RequestListView.h"
#include "requestlog/gui/ResendEditor.h"
#include "requestlog/gui/SignatureView.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kivo {

// Ties the request panel together: the list of records, the pages that show the chosen one, and
// the actions that copy, compare, resend or export. The controls are built the first time the
// panel is shown; until then m_list is null. The log feeds the list, the list's currentChanged()
// leads to showCurrent(), and that fills the pages, or marks them stale while the panel is hidden
// so that showEvent() catches up. Actions look records up by id each time. installInto() puts the
// panel, its toggle and a summary label into a window.
RequestLogDock::RequestLogDock(RequestLog &log, std::function<KnownValues()> knownValues,
    std::function<QString()> bodyFileDir, QWidget *parent)
    : QDockWidget(u"请求记录"_s, parent)
    , m_log(log)
    , m_masks(log, std::move(knownValues))
    , m_bodyFileDir(std::move(bodyFileDir))
{
    setObjectName(u"requestLogDock"_s);
    setAllowedAreas(Qt::BottomDockWidgetArea | Qt::TopDockWidgetArea);
    toggleViewAction()->setShortcut(Qt::Key_F12);
    toggleViewAction()->setObjectName(u"requestLogToggle"_s);
}

// The controls have to exist before the base class shows the dock, since showEvent() may fill the
// pages at once.
void RequestLogDock::setVisible(bool visible)
{
    if (visible)
        ensureBuilt();
    QDockWidget::setVisible(visible);
}

void RequestLogDock::ensureBuilt()
{
    // m_list stands for all the controls: once it is set, a second round would build and connect
    // them twice.
    if (m_list)
        return;
    // The connections below use the widgets, so these come first. The list makes its own
    // connections to the log here too, and Qt calls slots in the order they were connected: a row
    // is brought up to date before the page that shows it.
    buildControls();
    // The list follows the log itself; the pages follow the list.
    connect(&m_log, &RequestLog::recordFinished, this, [this](quint64 id) {
        if (id == currentId())
            showCurrent();
    });
    // The list's own handler has emptied its remembered refusals by then; this one takes the rows
    // away.
    connect(&m_log, &RequestLog::cleared, this, &RequestLogDock::rebuildList);
    connect(&m_log, &RequestLog::cleared, m_compareView, &CompareView::clear);
    connect(m_list, &RequestListView::currentChanged, this, [this] {
        // The note was about what was done with the record chosen before.
        m_note->clear();
        showCurrent();
    });
    connect(m_showTokens, &QCheckBox::toggled, this, [this](bool show) {
        // setShowTokens() changes no row by itself; the rebuild masks them again and, through
        // currentChanged(), the pages.
        m_list->setShowTokens(show);
        rebuildList();
    });
    connect(m_indentJson, &QCheckBox::toggled, this, &RequestLogDock::showCurrent);
    connect(m_copyCurl, &QPushButton::clicked, this, &RequestLogDock::copyAsCurl);
    connect(m_copyMasked, &QPushButton::clicked, this, &RequestLogDock::copyMasked);
    connect(m_compare, &QPushButton::clicked, this, &RequestLogDock::compareChosen);
    connect(m_resend, &QPushButton::clicked, this, &RequestLogDock::editResend);
    connect(m_resendEditor, &ResendEditor::sendRequested, this, &RequestLogDock::sendResend);
    connect(m_exportRecord, &QAction::triggered, this, [this] { exportHar(false); });
    connect(m_exportAll, &QAction::triggered, this, [this] { exportHar(true); });
    connect(m_list, &RequestListView::selectionChanged, this,
        [this] { m_compare->setEnabled(m_list->selectedIds().size() == 2); });
    connect(m_clear, &QPushButton::clicked, this, [this] { m_log.clear(); });
    // Records logged before the first opening get their rows here.
    rebuildList();
}

void RequestLogDock::installInto(QMainWindow *window)
{
    window->addDockWidget(Qt::BottomDockWidgetArea, this);
    // The panel starts closed, and since hiding builds nothing, one that is never opened has no
    // controls.
    hide();
    window->addAction(toggleViewAction());
    // The tabs give up height to the panel and scroll instead: opening it never
    // makes the window taller than its screen.
    if (QWidget *central = window->centralWidget(); central && !qobject_cast<QScrollArea *>(central)) {
        auto *scroll = named(new QScrollArea(window), "centralScroll");
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setFocusPolicy(Qt::NoFocus);
        // Without this, setCentralWidget() would delete the widget it replaces, which is meant to
        // live on inside the scroll area.
        window->takeCentralWidget();
        scroll->setWidget(central);
        window->setCentralWidget(scroll);
    }
    // The button shows the action's tooltip, and the action's own follows its text.
    toggleViewAction()->setToolTip(u"请求记录 (F12)"_s);

    auto *summary = m_summary = named(new QLabel(window->statusBar()), "answerSummary");
    auto *button = named(new QToolButton(window->statusBar()), "requestLogButton");
    button->setDefaultAction(toggleViewAction());
    button->setFocusPolicy(Qt::NoFocus); // F12 is its key; the tabs' Tab order stays as it was
    window->statusBar()->addPermanentWidget(summary);
    window->statusBar()->addPermanentWidget(button);
    // The label is the context object, so the connection ends with it. It does not pass through
    // the list and works before the panel is first opened.
    connect(&m_log, &RequestLog::recordFinished, summary, [this, summary](quint64 id) {
        if (const RequestRecord *record = m_log.find(id))
            summary->setText(answerSummary(*record));
    });
}

void RequestLogDock::clearAnswerSummary()
{
    if (m_summary)
        m_summary->clear();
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
    m_list = new RequestListView(m_log, m_masks, split);

    m_pages = named(new QTabWidget(split), "requestPages");
    m_request = readOnlyBox(m_pages, "requestPage", u"请求"_s);
    m_request->setLineWrapMode(QPlainTextEdit::WidgetWidth); // an address is one long word
    m_request->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_answer = named(new RawTextBox(m_pages), "answerPage");
    m_answer->setReadOnly(true);
    m_answer->setTabChangesFocus(true);
    m_answer->setAccessibleName(u"应答"_s);

    m_pages->addTab(m_request, u"请求"_s);
    m_pages->addTab(m_answer, u"应答"_s);
    // The page holds three boxes: it scrolls rather than make the panel tall.
    m_signature = new SignatureView(m_pages);
    m_pages->addTab(scrolledPage(m_pages, m_signature, "signatureScroll"), u"签名"_s);
    m_compareView = new CompareView(m_pages);
    m_comparePage = scrolledPage(m_pages, m_compareView, "comparePage");
    m_pages->addTab(m_comparePage, u"比较"_s);
    m_resendEditor = new ResendEditor(m_pages);
    m_resendPage = scrolledPage(m_pages, m_resendEditor, "resendPage");
    m_pages->addTab(m_resendPage, u"重新发送"_s);
    split->addWidget(m_list);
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
    // Done once, and only while docked, so a height the user sets later is left alone. A window
    // 900 pixels high gives the panel 900 * 9 / 20 = 405.
    if (window && !m_sized && !isFloating()) {
        m_sized = true;
        // Once the window has laid the dock out; the tabs keep what they need.
        QTimer::singleShot(0, this,
            [this, window] { window->resizeDocks({ this }, { window->height() * 9 / 20 }, Qt::Vertical); });
    }
    // Changes that came while the panel was hidden were only marked; the pages catch up now.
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

quint64 RequestLogDock::currentId() const
{
    return m_list ? m_list->currentId() : 0;
}

const RequestRecord *RequestLogDock::currentRecord() const
{
    // An id can outlive its record, so callers must be ready for null and must not keep the
    // pointer.
    const quint64 id = currentId();
    return id ? m_log.find(id) : nullptr;
}

RequestMask RequestLogDock::maskFor(const RequestRecord &record) const
{
    return m_masks.forRecord(record, m_showTokens->isChecked());
}

void RequestLogDock::rebuildList()
{
    // When a row gets chosen, currentChanged() has filled the pages already. Only an empty list
    // says nothing, and showCurrent() then clears them.
    if (!m_list->rebuild())
        showCurrent();
}

void RequestLogDock::update(quint64 id)
{
    m_list->update(id);
    if (id == currentId())
        showCurrent();
}

void RequestLogDock::showCurrent()
{
    // Pages are filled when they can be seen: a hidden panel costs the
    // requests nothing but a row.
    m_pagesStale = !isVisible();
    if (m_pagesStale)
        return;
    const RequestRecord *record = currentRecord();
    m_copyCurl->setEnabled(record != nullptr);
    m_copyMasked->setEnabled(record != nullptr);
    // Resending needs someone to do it too: until setResender() is given a function the button
    // stays off.
    m_resend->setEnabled(record != nullptr && m_resender != nullptr);
    if (!record) {
        m_request->clear();
        m_answer->setRawText(QString());
        m_signature->clear();
        return;
    }
    // The three pages share one mask, so they hide alike.
    const RequestMask mask = maskFor(*record);
    m_request->setPlainText(requestPageText(*record, mask));
    m_answer->setRawText(answerPageText(*record, mask, m_indentJson->isChecked()));
    m_signature->showPage(signaturePage(*record, mask), record->signing.has_value());
}

void RequestLogDock::copyAsCurl()
{
    const RequestRecord *record = currentRecord();
    if (!record)
        return;
    const CurlCommand curl = curlCommand(*record, m_bodyFileDir ? m_bodyFileDir() : QString());
    // An empty command is how a failure is told; the note gives the reason and the clipboard is
    // left alone.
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
    const RequestRecord *record = currentRecord();
    if (!record)
        return;
    // Masked whatever 显示令牌 says: false is passed rather than the box's state, which maskFor()
    // would use.
    const CurlCommand curl = maskedCurlCommand(*record, m_masks.forRecord(*record, false));
    if (curl.command.isEmpty()) {
        m_note->setNote(curl.problem);
        return;
    }
    QGuiApplication::clipboard()->setText(curl.command);
    m_note->setNote(u"已复制隐去令牌、密钥和签名的 curl 命令，可以贴到工单和聊天里；它不能用来重放请求"_s);
}

// The chosen record into the editor; nothing is sent yet.
void RequestLogDock::editResend()
{
    const RequestRecord *record = currentRecord();
    if (!record)
        return;
    const ResendRequest request = resendRequestFor(*record);
    m_resendEditor->edit(request, maskFor(*record));
    m_pages->setCurrentWidget(m_resendPage);
}

void RequestLogDock::sendResend()
{
    if (!m_resender || m_resendEditor->editedFrom() == 0)
        return;
    const ResendRequest request = m_resendEditor->editedRequest();
    // Has to be read before the sending: ids above it belong to what the sending logs. With 41 as
    // the newest, a renewal may become 42 and the request itself 43; if 42 goes to another
    // address, 43 is the one marked.
    const quint64 before = m_log.records().empty() ? 0 : m_log.records().back().id;
    m_resender(request);
    // The new request is the first after that one to the same address (a
    // renewal may go first).
    for (const RequestRecord &record : m_log.records()) {
        // Hops that follow a redirect are left out, and the address is compared without its query,
        // cut at the first question mark. The record has to be in the log by the time the sender
        // returns, or none is marked.
        if (record.id > before && record.redirectedFrom == 0
            && QString::fromUtf8(record.address).section(u'?', 0, 0) == request.endpoint) {
            m_log.markResent(record.id, request.from);
            // markResent() concerns this record, so its row and, if it is chosen, its pages are
            // filled again.
            update(record.id);
            m_resendEditor->setNote(u"已发送：新记录重新发送了第 %1 条记录"_s.arg(request.from));
            break;
        }
    }
}

void RequestLogDock::setResender(std::function<void(const ResendRequest &)> resender)
{
    // The button's state is not touched here; showCurrent() looks at m_resender the next time it
    // runs with the panel visible.
    m_resender = std::move(resender);
}

void RequestLogDock::compareChosen()
{
    const QList<quint64> chosen = m_list->selectedIds();
    if (chosen.size() != 2)
        return;
    const RequestRecord *a = m_log.find(chosen.at(0));
    const RequestRecord *b = m_log.find(chosen.at(1));
    if (!a || !b)
        return;
    // The smaller id is the earlier record and goes into the 较早的记录 column, whichever row was
    // chosen first.
    if (a->id > b->id)
        std::swap(a, b);
    // One mask for both: a token learned in one is hidden in the other.
    RequestMask mask = maskFor(*a);
    // maskFor() was given only the first record; the second one's address, text body, answer and
    // base string are added here, before anything is compared.
    addUserInfo(mask, b->address);
    mask.learn(QString::fromUtf8(b->address));
    if (b->bodyKind == BodyKind::Text)
        mask.learn(QString::fromUtf8(b->body));
    mask.learn(QString::fromUtf8(b->responseBody));
    if (b->signing)
        mask.learn(b->signing->baseString);
    const RecordComparison comparison = compareRecords(*a, *b, mask);
    m_compareView->showComparison(comparison);
    m_pages->setCurrentWidget(m_comparePage);
}

// Into the folder where a body file of 复制为 curl goes, readable by the
// owner only: with tokens shown it holds them.
void RequestLogDock::exportHar(bool all)
{
    // The pointers belong to the log and are used up before control returns to the event loop.
    QList<const RequestRecord *> records;
    if (all) {
        for (const RequestRecord &record : m_log.records())
            records.append(&record);
    } else if (const RequestRecord *record = currentRecord()) {
        records.append(record);
    }
    if (records.isEmpty()) {
        m_note->setNote(u"没有可以导出的记录"_s);
        return;
    }
    const QString dir = m_bodyFileDir ? m_bodyFileDir() : QString();
    // Read once, so that the file and the note below agree about the tokens.
    const bool showTokens = m_showTokens->isChecked();
    const QByteArray document
        = harDocument(records, m_masks.knownValues(), showTokens, QCoreApplication::applicationVersion());
    QString problem;
    // Without a folder dir is empty, and QDir then stands for the working directory. The time in
    // the name is exact to the second.
    const QString path = writeNewHarFile(QDir(dir).absolutePath(),
        u"kivo-requests-%1"_s.arg(Clock::now().toString(u"yyyyMMdd-HHmmss"_s)), document, &problem);
    // As with the curl command, an empty result means failure; m_lastHarPath keeps the last export
    // that worked.
    if (path.isEmpty()) {
        m_note->setNote(problem);
        return;
    }
    m_lastHarPath = path;
    // The count goes in first, then path and remark in one call, so a "%3" that happens to be in
    // the path is not replaced.
    m_note->setNote(u"已导出 %1 条记录到 %2（%3）"_s.arg(records.size())
                        .arg(path, showTokens ? u"含令牌，请勿外传"_s : u"令牌已隐去"_s));
}

} // namespace kivo
