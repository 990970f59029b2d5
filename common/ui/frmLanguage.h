#pragma once
#include <QIcon>
#include <QList>
#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;

// The first window of the console and of the viewer: records the display's
// colour depth and makes sure a language file is chosen. When the stored
// language file is there it is never shown. Its texts are fixed (no language
// is known yet) and carry the program's title.
class frmLanguage : public QWidget {
    Q_OBJECT
public:
    explicit frmLanguage(QWidget *parent = nullptr);

    enum class LoadResult {
        HandedOver, // the stored language file exists: handOver was emitted
        Shown,      // the choice is offered; cmdGo emits handOver
        Ended,      // no language file can be offered: the program ends
    };
    LoadResult Form_Load();

    int ChosenIndex() const { return chosenIndex; }

    QLabel *lblTitle = nullptr;
    QList<QRadioButton *> optLang; // optLang_0, optLang_1, ...
    QPushButton *cmdGo = nullptr;
    QListWidget *flbDummy = nullptr; // the language files, hidden

    void optLang_Click(int index);
    void cmdGo_Click();

signals:
    // The splash window takes over, with this window's icon.
    void handOver(const QIcon &icon);

private:
    QRadioButton *option(int index);
    int chosenIndex = 0;
};
