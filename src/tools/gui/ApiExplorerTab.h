#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QLabel;
class QLineEdit;

namespace kivo {

class Form_Weibo;

// The API call chosen last in the list; empty texts until the first choice.
struct ApiEntry
{
    QString line;
    QString title;
    QString apiPath;
    QString paramTemplate;
    QString submitMethod;
    QString docUrl;
};

// Handlers of the API explorer: list file, parameter form, documentation, test call.
// The controls are built by Form_Weibo; this object finds them by name.
//
// What the tab does where the list file or the user leaves it in doubt:
// - a chosen line with fewer than five fields (an empty line too) shows one
//   message and changes nothing: entry, form and documentation stay;
// - a list file without any line shows one message after loading;
// - two parameters with the same name: the form is built as the template says,
//   and the test call says which name is doubled instead of sending;
// - help before any choice says that no call is chosen yet.
class ApiExplorerTab : public QObject
{
    Q_OBJECT
public:
    explicit ApiExplorerTab(Form_Weibo *window);

    const ApiEntry &currentEntry() const { return m_entry; }

    // The Click handlers; the buttons and the list call them.
    void Cmd_LoadAPI_Click();
    void Cmd_Clear_Click();
    void List_API_Click();
    void Cmd_Test_Click();
    void Cmd_Help_Click();

private:
    // Positions in twips inside Frame_param.
    struct TwipsRect
    {
        int left = 0;
        int top = 0;
        int width = 0;
        int height = 0;
    };
    struct Pair
    {
        QLabel *label = nullptr;
        QLineEdit *box = nullptr;
        TwipsRect labelRect;
        TwipsRect boxRect;
    };

    void choose();
    void buildForm(const QString &paramTemplate);
    void removeExtraPairs();
    void addPair(const QString &name);
    void placePair(int i);
    void applyGeometry(const Pair &pair);
    void showDocumentation(const QString &fragment);
    bool ensurePairZero();

    Form_Weibo *m_window;
    ApiEntry m_entry;
    QList<Pair> m_pairs; // pair 0 is the designed one
    bool m_listBusy = false; // the list is being filled or emptied by the program
};

} // namespace kivo
