#pragma once

#include <QPlainTextEdit>
#include <QString>

#include <vector>

namespace kivo {

// A plain-text box for answers as the server sent them. Qt lays out and
// shapes every visible block whole, on each paint, so a line of megabytes (the
// usual shape of a JSON answer) takes seconds to show and to scroll. A line
// longer than kMaxLineLength is therefore shown as blocks of kPieceLength; the
// breaks exist only on screen. The text itself is kept as given, and copying
// gives back its characters.
class RawTextBox : public QPlainTextEdit
{
    Q_OBJECT
public:
    // In UTF-16 units. Lines up to this length are shown unchanged.
    static constexpr qsizetype kMaxLineLength = 4096;
    // About a box's width of text: painting a screenful then costs what it
    // costs for an answer with a line per record.
    static constexpr qsizetype kPieceLength = 128;

    explicit RawTextBox(QWidget *parent = nullptr);

    void setRawText(const QString &text);
    // The text given to setRawText; once the box has been edited, what it shows.
    QString rawText() const;

protected:
    QMimeData *createMimeDataFromSelection() const override;

private:
    void onContentsChange(int position, int removed, int added);
    void forgetRawText();
    qsizetype rawPosition(qsizetype documentPosition) const;
    bool documentMatches(int position, int length) const;

    QString m_raw;
    bool m_tracking = false;
    bool m_setting = false;
    // Where the document and the raw text stop lining up: at a soft break (a
    // block separator with no raw character) or a CR LF (one separator for two
    // characters). m_shift[i] is raw position minus document position after
    // the separator at document position m_shiftAt[i].
    std::vector<qsizetype> m_shiftAt;
    std::vector<qsizetype> m_shift;
};

} // namespace kivo
