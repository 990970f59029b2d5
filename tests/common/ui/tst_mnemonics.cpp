#include "Mnemonics.h"
#include "Settings.h"
#include "TestFiles.h"
#include "mTranslateForm.h"

#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace vesk::ui;

// Captions without markers get one letter each, never one a neighbour has.
class tst_Mnemonics : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;

    // A dialog: two buttons under a tab widget whose pages hold labelled fields.
    struct Dialog {
        QDialog w;
        QTabWidget *tabs = nullptr;
        QLabel *lblName = nullptr, *lblPort = nullptr, *lblHost = nullptr, *lblNote = nullptr;
        QLineEdit *txtName = nullptr, *txtPort = nullptr, *txtHost = nullptr;
        QPushButton *cmdSave = nullptr, *cmdCancel = nullptr;
        QCheckBox *chkSecure = nullptr;
        Dialog()
        {
            w.setObjectName(QStringLiteral("frmDemo"));
            auto *top = new QGridLayout(&w);
            tabs = new QTabWidget(&w);
            tabs->setObjectName(QStringLiteral("SSTab1"));
            top->addWidget(tabs, 0, 0, 1, 2);
            auto *p1 = new QWidget;
            auto *g1 = new QGridLayout(p1);
            g1->addWidget(lblName = named<QLabel>("lblName", "Name"), 0, 0);
            g1->addWidget(txtName = named<QLineEdit>("txtName", ""), 0, 1);
            g1->addWidget(lblPort = named<QLabel>("lblPort", "Port"), 1, 0);
            g1->addWidget(txtPort = named<QLineEdit>("txtPort", ""), 1, 1);
            g1->addWidget(lblNote = named<QLabel>("lblNote", "Nothing beside"), 2, 0);
            auto *p2 = new QWidget;
            auto *g2 = new QGridLayout(p2);
            g2->addWidget(lblHost = named<QLabel>("lblHost", "Name"), 0, 0);
            g2->addWidget(txtHost = named<QLineEdit>("txtHost", ""), 0, 1);
            g2->addWidget(chkSecure = named<QCheckBox>("chkSecure", "Secure"), 1, 0);
            tabs->addTab(p1, QStringLiteral("General"));
            tabs->addTab(p2, QStringLiteral("Network"));
            top->addWidget(cmdSave = named<QPushButton>("cmdSave", "Save"), 1, 0);
            top->addWidget(cmdCancel = named<QPushButton>("cmdCancel", "Cancel"), 1, 1);
        }
        template <class T> static T *named(const char *name, const char *text)
        {
            auto *t = new T;
            t->setObjectName(QLatin1String(name));
            if constexpr (!std::is_same_v<T, QLineEdit>)
                t->setText(QString::fromLatin1(text));
            return t;
        }
    };

private slots:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    void marker_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("letter");
        QTest::addColumn<QString>("plain");
        QTest::newRow("none") << "File" << "" << "File";
        QTest::newRow("first") << "&File" << "f" << "File";
        QTest::newRow("inner, upper case") << "Sa&Ve" << "v" << "SaVe";
        QTest::newRow("escaped only") << "Import && Export" << "" << "Import & Export";
        QTest::newRow("escaped, then marked") << "A&&&B" << "b" << "A&B";
        QTest::newRow("trailing") << "Tail&" << "" << "Tail&";
        QTest::newRow("sign") << "&?" << "?" << "?";
    }
    void marker()
    {
        QFETCH(QString, text);
        QFETCH(QString, letter);
        QFETCH(QString, plain);
        const QChar c = MnemonicOf(text);
        QCOMPARE(c.isNull() ? QString() : QString(c), letter);
        QCOMPARE(WithoutMnemonic(text), plain);
    }

    // A menu's items: word starts first, then any letter, then a sign; a
    // marker already there is kept and its letter is not given again.
    void menuItems_data()
    {
        QTest::addColumn<QStringList>("captions");
        QTest::addColumn<QStringList>("marked");
        QTest::newRow("distinct starts") << QStringList{"Load", "Save", "Exit"} << QStringList{"&Load", "&Save", "&Exit"};
        QTest::newRow("shared start takes the next word")
            << QStringList{"Send set-up", "Send firmware", "Show"}
            << QStringList{"&Send set-up", "Send &firmware", "S&how"};
        QTest::newRow("every start taken: any letter")
            << QStringList{"Add", "Add"} << QStringList{"&Add", "A&dd"};
        QTest::newRow("kept marker counts as taken")
            << QStringList{"Print", "&Preview"} << QStringList{"P&rint", "&Preview"};
        QTest::newRow("a marker given twice moves on the later caption")
            << QStringList{"&Get it", "&Get it", "&Close", "Change && &close"}
            << QStringList{"&Get it", "Get &it", "&Close", "C&hange && close"};
        QTest::newRow("sign alone") << QStringList{"?", "Help"} << QStringList{"&?", "&Help"};
        QTest::newRow("literal ampersand stays one")
            << QStringList{"Import && Export", "Info"} << QStringList{"&Import && Export", "I&nfo"};
        QTest::newRow("digits") << QStringList{"1", "1 2"} << QStringList{"&1", "1 &2"};
        QTest::newRow("nothing free stays plain") << QStringList{"ab", "ab", "ab", "ab"}
                                                  << QStringList{"&ab", "a&b", "ab", "ab"};
        QTest::newRow("case folds") << QStringList{"Bold", "bring"} << QStringList{"&Bold", "b&ring"};
        QTest::newRow("empty skipped") << QStringList{"", "Go"} << QStringList{"", "&Go"};
    }
    void menuItems()
    {
        QFETCH(QStringList, captions);
        QFETCH(QStringList, marked);
        QMenu menu;
        for (const QString &c : captions)
            menu.addAction(c);
        menu.addSeparator();
        AssignMenuMnemonics(&menu);
        QStringList got;
        for (QAction *a : menu.actions())
            if (!a->isSeparator())
                got << a->text();
        QCOMPARE(got, marked);
        // Marked again, nothing moves.
        AssignMenuMnemonics(&menu);
        QStringList again;
        for (QAction *a : menu.actions())
            if (!a->isSeparator())
                again << a->text();
        QCOMPARE(again, marked);
    }

    // A window: menu bar titles and the window's controls share their keys;
    // each menu and submenu is a set of its own; pages of a tab widget may
    // repeat each other's letters but none of the window's.
    void windowSets()
    {
        Dialog d;
        AssignWindowMnemonics(&d.w);
        QCOMPARE(d.cmdSave->text(), QStringLiteral("&Save"));
        QCOMPARE(d.cmdCancel->text(), QStringLiteral("&Cancel"));
        QCOMPARE(d.tabs->tabText(0), QStringLiteral("&General"));
        QCOMPARE(d.tabs->tabText(1), QStringLiteral("&Network"));
        // Labels name the field beside them, which they lead the focus to.
        QCOMPARE(d.lblName->buddy(), d.txtName);
        QCOMPARE(d.lblPort->buddy(), d.txtPort);
        QCOMPARE(d.lblHost->buddy(), d.txtHost);
        QCOMPARE(d.lblName->text(), QStringLiteral("N&ame"));
        QCOMPARE(d.lblPort->text(), QStringLiteral("&Port"));
        // The other page may repeat a letter of this one.
        QCOMPARE(d.lblHost->text(), QStringLiteral("N&ame"));
        QCOMPARE(d.chkSecure->text(), QStringLiteral("S&ecure"));
        // A label with no field beside it is a plain text.
        QCOMPARE(d.lblNote->text(), QStringLiteral("Nothing beside"));
        QVERIFY(!d.lblNote->buddy());
    }

    void menuBarWithControls()
    {
        QMainWindow w;
        QMenu *file = w.menuBar()->addMenu(QStringLiteral("File"));
        file->addAction(QStringLiteral("Open"));
        file->addAction(QStringLiteral("Open recent"));
        QMenu *sub = file->addMenu(QStringLiteral("Other"));
        sub->addAction(QStringLiteral("Open"));
        w.menuBar()->addMenu(QStringLiteral("Find"));
        auto *central = new QWidget;
        auto *l = new QGridLayout(central);
        auto *b = new QPushButton(QStringLiteral("Filter"));
        l->addWidget(b, 0, 0);
        w.setCentralWidget(central);
        AssignWindowMnemonics(&w);
        QCOMPARE(w.menuBar()->actions().at(0)->text(), QStringLiteral("&File"));
        QCOMPARE(w.menuBar()->actions().at(1)->text(), QStringLiteral("F&ind"));
        QCOMPARE(b->text(), QStringLiteral("Fi&lter"));
        QCOMPARE(file->actions().at(0)->text(), QStringLiteral("&Open"));
        QCOMPARE(file->actions().at(1)->text(), QStringLiteral("Open &recent"));
        QCOMPARE(file->actions().at(2)->text(), QStringLiteral("O&ther"));
        QCOMPARE(sub->actions().at(0)->text(), QStringLiteral("&Open"));
        // A caption changed while the menu is closed is marked when it opens.
        file->actions().at(0)->setText(QStringLiteral("Close"));
        emit file->aboutToShow();
        QCOMPARE(file->actions().at(0)->text(), QStringLiteral("&Close"));
    }

    // The language file's captions have no markers: a translation marks
    // them again, with the same letters for the same texts.
    void translationMarksAgain()
    {
        const QString lng = tmp.filePath(QStringLiteral("DEMO.LNG"));
        vesk::test::writeFile(lng, "[frmDemo]\r\ncmdSave.Caption=Store\r\ncmdCancel.Caption=Close\r\n"
                                   "lblName.Caption=Name\r\nlblHost.Caption=Host\r\n");
        Dialog d;
        mTranslate::TranslateControls(&d.w, lng);
        const QStringList first{d.cmdSave->text(), d.cmdCancel->text(), d.lblName->text(), d.lblHost->text(),
                                d.tabs->tabText(0)};
        QCOMPARE(first, (QStringList{"&Store", "&Close", "N&ame", "&Host", "&General"}));
        mTranslate::TranslateControls(&d.w, lng);
        const QStringList second{d.cmdSave->text(), d.cmdCancel->text(), d.lblName->text(), d.lblHost->text(),
                                 d.tabs->tabText(0)};
        QCOMPARE(second, first);
    }

    // A window that hides, for its whole opening, a button it does not need
    // gives its letters again: the buttons it shows choose first, a letter
    // written in the code stays, and the hidden one still gets a letter.
    void hiddenButtonGivesItsLetterUp()
    {
        QWidget w;
        auto *clear = new QPushButton(QStringLiteral("Clear All"), &w);
        auto *keep = new QPushButton(QStringLiteral("&Lock"), &w);
        auto *close = new QPushButton(QStringLiteral("Close"), &w);
        AssignWindowMnemonics(&w); // as the window is translated
        QCOMPARE(close->text(), QStringLiteral("Cl&ose"));
        clear->hide();
        ReassignWindowMnemonics(&w);
        QCOMPARE((QStringList{clear->text(), keep->text(), close->text()}),
                 (QStringList{"Clear &All", "&Lock", "&Close"}));
        // A later marking keeps what the window shows.
        AssignWindowMnemonics(&w);
        QCOMPARE(close->text(), QStringLiteral("&Close"));
    }

    // Shown windows are marked by the application's filter; F10 opens the
    // first menu that can open.
    void shownWindowAndF10()
    {
        InstallMnemonics();
        QMainWindow w;
        QMenu *hidden = w.menuBar()->addMenu(QStringLiteral("Hidden"));
        hidden->menuAction()->setVisible(false);
        QMenu *edit = w.menuBar()->addMenu(QStringLiteral("Edit"));
        edit->addAction(QStringLiteral("Copy"));
        AddMenuBarKey(&w);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        QCOMPARE(edit->title(), QStringLiteral("&Edit"));
        // A caption changed after the show is marked when Alt goes down.
        auto *stop = new QPushButton(QStringLiteral("Start"));
        w.setCentralWidget(stop);
        stop->show();
        stop->setText(QStringLiteral("Stop"));
        QTest::keyPress(stop, Qt::Key_Alt, Qt::AltModifier);
        QTest::keyRelease(stop, Qt::Key_Alt, Qt::NoModifier);
        QCOMPARE(stop->text(), QStringLiteral("&Stop"));
        w.menuBar()->setActiveAction(nullptr);
        QCOMPARE(edit->actions().at(0)->text(), QStringLiteral("&Copy"));
        w.activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(w.isActiveWindow(), 30000);
        QTest::keyClick(&w, Qt::Key_F10);
        QTRY_COMPARE_WITH_TIMEOUT(w.menuBar()->activeAction(), edit->menuAction(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(edit->isVisible(), 30000);
        edit->close();
    }
};

QTEST_MAIN(tst_Mnemonics)
#include "tst_mnemonics.moc"
