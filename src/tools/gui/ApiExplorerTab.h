// SPDX-License-Identifier: MIT
#pragma once

#include "tools/ApiForm.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kivo {

class ApiListModel;
class ApiListView;
class clsKivo;
class DocumentView;
class HandlerRunner;
class RawTextBox;
class Utf8Converter;

// The tab "演示API接口": list file, parameter form, documentation, test call,
// with the UTF-8 converter under the list.
//
// What the tab does where the list file or the user leaves it in doubt:
// - a chosen line with fewer than five fields (an empty line too) shows one
//   message and changes nothing: entry, form and documentation stay;
// - a list file without any line shows one message after loading;
// - two parameters with the same name: the form is built as the template says,
//   and the test call says which name is doubled instead of sending;
// - help before any choice says that no call is chosen yet.
//
// Beside that, for daily use: a filter box over the list (Ctrl+L, Esc clears
// it), the values typed for a line back when that line is chosen again (until
// 清除), and a file dialog for any value box (its menu, Ctrl+O).
class ApiExplorerTab : public QWidget
{
    Q_OBJECT
public:
    ApiExplorerTab(clsKivo &client, HandlerRunner &runner, QWidget *parent = nullptr);

    const ApiEntry &currentEntry() const { return m_entry; }
    DocumentView *web3() const { return m_web3; }
    ApiListView *listApi() const { return m_listApi; }
    QLineEdit *apiFilterBox() const { return m_apiFilter; }

    // The Click handlers; the buttons and the list call them.
    void Cmd_LoadAPI_Click();
    void Cmd_Clear_Click();
    void List_API_Click();
    void Cmd_Test_Click();
    void Cmd_Help_Click();

    // Puts a chosen file's path into a value box.
    void pickFileFor(QLineEdit *box);

protected:
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Pair
    {
        QLabel *label = nullptr;
        QLineEdit *box = nullptr;
    };

    void buildControls();
    QWidget *buildParameterFrame();
    void choose();
    void buildForm(const QString &paramTemplate);
    void removeExtraPairs();
    void addPair(int i);
    void place(int i);
    void setPairName(Pair &pair, const QString &name);
    void showDocumentation(const QString &fragment);
    void clearList();
    void filterList(const QString &text);
    void keepTypedValues();
    QLineEdit *focusedPairBox() const;

    clsKivo &m_client;
    HandlerRunner &m_runner;

    QGroupBox *m_frame2 = nullptr;
    ApiListModel *m_apiModel = nullptr;
    ApiListView *m_listApi = nullptr;
    QLineEdit *m_apiFilter = nullptr;
    QPushButton *m_cmdLoadApi = nullptr;
    QPushButton *m_cmdClear = nullptr;
    Utf8Converter *m_frame4 = nullptr;
    QGroupBox *m_frameParam = nullptr;
    QWidget *m_pairArea = nullptr;
    QPushButton *m_cmdTest = nullptr;
    QPushButton *m_cmdHelp = nullptr;
    QGroupBox *m_frame6 = nullptr;
    DocumentView *m_web3 = nullptr;
    QGroupBox *m_frame5 = nullptr;
    RawTextBox *m_textTest = nullptr;

    ApiEntry m_entry; // empty texts until the first choice
    ApiForm m_form; // the names and places of the pairs
    QList<Pair> m_pairs; // pair 0 is the designed one
    int m_shownPairs = 1; // the pairs above the frame's lower edge, a prefix of m_pairs
    bool m_listBusy = false; // the list is being filled or emptied by the program
    qsizetype m_selectedLine = -1; // the list's selected line, by index into the loaded lines
    QHash<QString, QStringList> m_keptValues; // typed values by whole line, until 清除
};

} // namespace kivo
