#include "tools/gui/ApiExplorerTab.h"

#include "auth/Module_Comfun.h"
#include "platform/Dictionary.h"
#include "platform/UiServices.h"
#include "platform/gui/DocumentView.h"
#include "platform/gui/RawTextBox.h"
#include "shell/KivoConfig.h"
#include "shell/Module_ini.h"
#include "shell/gui/Form_Weibo.h"
#include "tools/ApiList.h"
#include "tools/Module_func.h"

#include <QAbstractButton>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStringDecoder>
#include <QTextEdit>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Pair 0 as designed, in twips within Frame_param.
constexpr int kLabelLeft = 240;
constexpr int kLabelTop = 240;
constexpr int kLabelWidth = 855;
constexpr int kLabelHeight = 255;
constexpr int kBoxLeft = 1200;
constexpr int kBoxTop = 240;
constexpr int kBoxWidth = 1575;
constexpr int kBoxHeight = 270;

void setMultiLineText(QWidget *box, const QString &text)
{
    if (auto *raw = qobject_cast<RawTextBox *>(box))
        raw->setRawText(text);
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(box))
        plain->setPlainText(text);
    else if (auto *rich = qobject_cast<QTextEdit *>(box))
        rich->setPlainText(text);
    else if (auto *line = qobject_cast<QLineEdit *>(box))
        line->setText(text);
}

int intProperty(const QObject *object, const char *name, int fallback)
{
    const QVariant value = object->property(name);
    bool ok = false;
    const int number = value.toInt(&ok);
    return value.isValid() && ok ? number : fallback;
}

QString listFilePath()
{
    return AppDir() + u"/kivoapi.txt"_s;
}

} // namespace

ApiExplorerTab::ApiExplorerTab(Form_Weibo *window)
    : QObject(window)
    , m_window(window)
{
    auto connectButton = [this](const char *name, void (ApiExplorerTab::*handler)()) {
        if (auto *button = m_window->findChild<QAbstractButton *>(QLatin1String(name)))
            connect(button, &QAbstractButton::clicked, this, handler);
    };
    connectButton("Cmd_LoadAPI", &ApiExplorerTab::Cmd_LoadAPI_Click);
    connectButton("Cmd_Clear", &ApiExplorerTab::Cmd_Clear_Click);
    connectButton("Cmd_Test", &ApiExplorerTab::Cmd_Test_Click);
    connectButton("Cmd_Help", &ApiExplorerTab::Cmd_Help_Click);
    if (auto *list = m_window->findChild<QListWidget *>(u"List_API"_s)) {
        // The list's Click is a change of its selection, by mouse or keys; a
        // current row set by focus alone selects nothing and chooses nothing.
        connect(list, &QListWidget::itemSelectionChanged, this, [this] {
            if (!m_listBusy)
                List_API_Click();
        });
    }
    ensurePairZero();
}

bool ApiExplorerTab::ensurePairZero()
{
    if (!m_pairs.isEmpty())
        return true;
    auto *frame = m_window->findChild<QWidget *>(u"Frame_param"_s);
    if (!frame)
        return false;
    Pair zero;
    for (QLabel *label : frame->findChildren<QLabel *>(u"label_ParamName"_s)) {
        if (intProperty(label, "index", 0) == 0)
            zero.label = label;
    }
    for (QLineEdit *box : frame->findChildren<QLineEdit *>(u"Text_ParamValue"_s)) {
        if (intProperty(box, "index", 0) == 0)
            zero.box = box;
    }
    if (!zero.label || !zero.box)
        return false;
    zero.labelRect = { intProperty(zero.label, "twipsLeft", kLabelLeft),
        intProperty(zero.label, "twipsTop", kLabelTop), kLabelWidth, kLabelHeight };
    zero.boxRect = { intProperty(zero.box, "twipsLeft", kBoxLeft), intProperty(zero.box, "twipsTop", kBoxTop),
        kBoxWidth, kBoxHeight };
    zero.label->setProperty("twipsLeft", zero.labelRect.left);
    zero.label->setProperty("twipsTop", zero.labelRect.top);
    zero.box->setProperty("twipsLeft", zero.boxRect.left);
    zero.box->setProperty("twipsTop", zero.boxRect.top);
    m_pairs.append(zero);
    return true;
}

void ApiExplorerTab::Cmd_LoadAPI_Click()
{
    m_window->runHandler([&] {
        auto *list = m_window->findChild<QListWidget *>(u"List_API"_s);
        if (!list)
            return;
        m_listBusy = true;
        list->clear();
        m_listBusy = false;

        const QString path = listFilePath();
        if (!FileExistsOnDisk(path)) {
            ui().showMessage(u"API接口列表文件丢失!"_s);
            return;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            ui().showMessage(u"文件"_s + path + u"无法被打开，请检查是否存在!"_s);
            return;
        }
        const QByteArray bytes = file.readAll();
        file.close();

        const QString codePage = kivoConfig().codePage;
        QStringDecoder decoder(codePage.toLatin1().constData());
        if (!decoder.isValid()) {
            ui().showMessage(u"无法识别的代码页“"_s + codePage + u"”，API接口列表文件未能读取!"_s);
            return;
        }
        const QString text = decoder.decode(bytes);

        const QStringList lines = apiListLines(text);

        m_listBusy = true;
        list->addItems(lines);
        m_listBusy = false;
        if (lines.isEmpty())
            ui().showMessage(u"API接口列表文件是空的，没有可载入的API接口!"_s);
    });
}

void ApiExplorerTab::Cmd_Clear_Click()
{
    m_window->runHandler([&] {
        if (auto *list = m_window->findChild<QListWidget *>(u"List_API"_s)) {
            m_listBusy = true;
            list->clear();
            m_listBusy = false;
        }
    });
}

void ApiExplorerTab::List_API_Click()
{
    m_window->runHandler([&] { choose(); });
}

void ApiExplorerTab::choose()
{
    auto *list = m_window->findChild<QListWidget *>(u"List_API"_s);
    if (!list)
        return;
    const QList<QListWidgetItem *> selected = list->selectedItems();
    if (selected.isEmpty())
        return;
    const QString line = selected.first()->text();
    const std::optional<ApiLine> fields = parseApiLine(line);
    if (!fields) {
        if (line.isEmpty())
            ui().showMessage(u"所选的是空行，不是API接口。"_s);
        else
            ui().showMessage(u"所选行不足五个以“|”分隔的字段，不是有效的API接口：\n"_s + line);
        return;
    }

    m_entry.line = line;
    m_entry.title = fields->title;
    m_entry.apiPath = fields->apiPath;
    m_entry.paramTemplate = fields->paramTemplate;
    m_entry.submitMethod = fields->submitMethod;
    m_entry.docUrl = kivoConfig().docRoot + fields->docPath;

    if (auto *frame = m_window->findChild<QGroupBox *>(u"Frame_param"_s))
        frame->setTitle(u"提交方式:"_s + m_entry.submitMethod);

    buildForm(m_entry.paramTemplate);

    QString html;
    try {
        html = m_window->client().httpGet(m_entry.docUrl, nullptr, false);
    } catch (...) {
        // The old table belongs to another call; do not leave it standing.
        showDocumentation(QString());
        throw;
    }
    const QString fragment = RegexExtract(html, u"(<p>请求参数((.|\n)*?)</table>)"_s, u"0"_s, false, false);
    showDocumentation(fragment);
}

void ApiExplorerTab::showDocumentation(const QString &fragment)
{
    if (auto *view = m_window->findChild<DocumentView *>(u"Web3"_s))
        view->setBodyHtml(u"<style>td,p{font-size:12px;}</style>"_s + fragment);
}

void ApiExplorerTab::buildForm(const QString &paramTemplate)
{
    if (!ensurePairZero())
        return;
    removeExtraPairs();
    const QStringList names = parameterNames(paramTemplate);
    m_pairs[0].label->setText(names[0]);
    m_pairs[0].box->clear();
    for (qsizetype i = 1; i < names.size(); ++i)
        addPair(names[i]);
}

void ApiExplorerTab::removeExtraPairs()
{
    while (m_pairs.size() > 1) {
        const Pair pair = m_pairs.takeLast();
        delete pair.label;
        delete pair.box;
    }
}

void ApiExplorerTab::addPair(const QString &name)
{
    const Pair &zero = m_pairs[0];
    QWidget *frame = zero.label->parentWidget();
    const int i = int(m_pairs.size());

    // A copy of pair 0 in size and look.
    Pair pair;
    pair.label = new QLabel(frame);
    pair.label->hide();
    pair.label->setObjectName(zero.label->objectName());
    pair.label->setProperty("index", i);
    pair.label->setFont(zero.label->font());
    pair.label->setPalette(zero.label->palette());
    pair.label->setStyleSheet(zero.label->styleSheet());
    pair.label->setAlignment(zero.label->alignment());
    pair.label->setFrameStyle(zero.label->frameStyle());
    pair.label->setWordWrap(zero.label->wordWrap());
    pair.label->setAutoFillBackground(zero.label->autoFillBackground());
    pair.label->setFixedSize(zero.label->size());

    pair.box = new QLineEdit(frame);
    pair.box->hide();
    pair.box->setObjectName(zero.box->objectName());
    pair.box->setProperty("index", i);
    pair.box->setFont(zero.box->font());
    pair.box->setPalette(zero.box->palette());
    pair.box->setStyleSheet(zero.box->styleSheet());
    pair.box->setAlignment(zero.box->alignment());
    pair.box->setFrame(zero.box->hasFrame());
    pair.box->setMaxLength(zero.box->maxLength());
    pair.box->setFixedSize(zero.box->size());

    pair.label->setText(name);
    pair.box->clear();
    m_pairs.append(pair);
    placePair(i);
    pair.label->show();
    pair.box->show();
}

void ApiExplorerTab::placePair(int i)
{
    Pair &pair = m_pairs[i];
    pair.labelRect.width = m_pairs[0].labelRect.width;
    pair.labelRect.height = m_pairs[0].labelRect.height;
    pair.boxRect.width = m_pairs[0].boxRect.width;
    pair.boxRect.height = m_pairs[0].boxRect.height;
    if (i <= 2) {
        const Pair &previous = m_pairs[i - 1];
        pair.labelRect.top = previous.labelRect.top;
        pair.labelRect.left = previous.boxRect.left + previous.boxRect.width + 40;
        pair.boxRect.top = pair.labelRect.top;
        pair.boxRect.left = pair.labelRect.left + pair.labelRect.width + 40;
    } else {
        const Pair &above = m_pairs[i - 3];
        pair.labelRect.top = above.labelRect.top + above.labelRect.height + 200;
        pair.labelRect.left = above.labelRect.left;
        pair.boxRect.top = pair.labelRect.top;
        pair.boxRect.left = above.boxRect.left;
    }
    applyGeometry(pair);
}

void ApiExplorerTab::applyGeometry(const Pair &pair)
{
    pair.label->setProperty("twipsLeft", pair.labelRect.left);
    pair.label->setProperty("twipsTop", pair.labelRect.top);
    pair.box->setProperty("twipsLeft", pair.boxRect.left);
    pair.box->setProperty("twipsTop", pair.boxRect.top);
    pair.label->move(
        m_window->twipsToPixels(pair.labelRect.left), m_window->twipsToPixels(pair.labelRect.top));
    pair.box->move(m_window->twipsToPixels(pair.boxRect.left), m_window->twipsToPixels(pair.boxRect.top));
}

void ApiExplorerTab::Cmd_Test_Click()
{
    m_window->runHandler([&] {
        const QString method = m_entry.submitMethod.toLower();
        if (method != u"get"_s && method != u"post"_s && method != u"postmul"_s)
            return;
        if (!ensurePairZero())
            return;

        // Values go out as typed: the user writes wire text here.
        Dictionary param;
        for (const Pair &pair : std::as_const(m_pairs)) {
            const QString key = pair.label->text();
            QString value = pair.box->text();
            if (method == u"postmul"_s && key == u"pic"_s)
                value = u"pic|unkonw|"_s + value;
            if (param.contains(key)) {
                ui().showMessage(u"参数名“"_s + key + u"”出现了不止一次，测试调用没有发送。"_s);
                return;
            }
            param.add(key, value);
        }

        clsKivo &client = m_window->client();
        QString answer;
        if (method == u"get"_s)
            answer = client.httpGet(m_entry.apiPath, &param, true);
        else if (method == u"post"_s)
            answer = client.httpPost(m_entry.apiPath, &param, true);
        else
            answer = client.Postpic(m_entry.apiPath, &param, true);
        setMultiLineText(m_window->findChild<QWidget *>(u"Text_Test"_s), answer);
    });
}

void ApiExplorerTab::Cmd_Help_Click()
{
    m_window->runHandler([&] {
        if (m_entry.docUrl.isEmpty()) {
            ui().showMessage(u"还没有选择API接口，请先在列表中选择一个。"_s);
            return;
        }
        ui().openInBrowser(m_entry.docUrl);
    });
}

} // namespace kivo
