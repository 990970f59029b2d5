/*
 * Builds a designed window, translates it from a small language file and compares captions, titles
 * and tooltips with what the file should give. initTestCase writes that file once; the translation
 * tests then make a fresh form with makeForm and run TranslateControls with an explicit path, or
 * TranslateForm, which takes the file from the settings. Both leave state behind in mTranslate,
 * whose LanguagePath cleanup empties after each test. Settings.LanguageFile and VESK_LANG_DIR are
 * not put back, so a test that calls TranslateForm must set both first. Splitting a control name
 * into name and index is checked without a window.
 */
#include "Mnemonics.h"
#include "Settings.h"
#include "TestFiles.h"
#include "mTranslate.h"
#include "mTranslateForm.h"
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>
#include <memory>

// Windows are translated by their control names from the window's section.
class tst_TranslateForm : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // Path of the file written in initTestCase. The tests read or copy it and must not change it,
    // since they share it.
    QString lng;

    static void writeAll(const QString &path, const QByteArray &bytes) { vesk::test::writeFile(path, bytes); }

    // Makes a named control owned by its parent. The branch has to be decided at compile time:
    // QGroupBox has a title and no setText, so a plain if would not compile for it.
    template <class T> static T *add(QWidget *parent, const char *name, const QString &text)
    {
        auto *w = new T(parent);
        w->setObjectName(QLatin1String(name));
        if constexpr (std::is_same_v<T, QGroupBox>)
            w->setTitle(text);
        else
            w->setText(text);
        return w;
    }

    // A window as the designer leaves it, in English.
    std::unique_ptr<QWidget> makeForm()
    {
        auto w = std::make_unique<QWidget>();
        w->setObjectName(QStringLiteral("frmPing"));
        w->setWindowTitle(QStringLiteral("Ping (designed)"));
        add<QLabel>(w.get(), "lblHost", QStringLiteral("Host:"));
        // Has no key in the file, so its designed text stays, but the blanks at its end are
        // expected to go.
        add<QLabel>(w.get(), "lblBlank", QStringLiteral("Trailing   "));
        // Has a key with an empty value, which must clear the text. That differs from a missing
        // key, which keeps it.
        add<QLabel>(w.get(), "lblEmptied", QStringLiteral("Designed"));
        add<QLabel>(w.get(), "lblHidden", QStringLiteral("Hidden"))->hide();
        auto *ok = add<QPushButton>(w.get(), "cmdOK", QStringLiteral("OK"));
        ok->setToolTip(QStringLiteral("Start"));
        add<QCheckBox>(w.get(), "chkLoop", QStringLiteral("Loop"));
        auto *frame = add<QGroupBox>(w.get(), "fraOptions", QStringLiteral("Options"));
        // The number after the underscore is the member's index in an array: optType_3 is looked
        // up as optType(3). Member 0 has no key of its own in the file.
        add<QRadioButton>(frame, "optType_0", QStringLiteral("Zero"));
        add<QRadioButton>(frame, "optType_3", QStringLiteral("Three"));
        // A text box holds the user's value, so a Caption key must not touch it although its
        // tooltip is translated.
        auto *txt = new QLineEdit(w.get());
        txt->setObjectName(QStringLiteral("txtHost"));
        txt->setText(QStringLiteral("10.0.0.1"));
        txt->setToolTip(QStringLiteral("Address"));
        auto *bar = new QMenuBar(w.get());
        bar->setObjectName(QStringLiteral("menuBar"));
        QMenu *file = bar->addMenu(QStringLiteral("&File"));
        file->setObjectName(QStringLiteral("mnuFile"));
        QAction *exit = file->addAction(QStringLiteral("E&xit"));
        exit->setObjectName(QStringLiteral("mnuExit"));
        QAction *about = file->addAction(QStringLiteral("About"));
        about->setObjectName(QStringLiteral("mnuAbout"));
        about->setVisible(false);
        // Another window parented to this one keeps its own texts.
        auto *dialog = new QDialog(w.get());
        // Its label has the same name as one in the outer window. findChild prefers the most
        // direct child, so a search for lblHost from the outer window still gives the outer label.
        dialog->setObjectName(QStringLiteral("frmChild"));
        add<QLabel>(dialog, "lblHost", QStringLiteral("Child host"));
        return w;
    }

    // Stops the whole run when the control is missing, so callers can use the result without a
    // null check.
    template <class T> static T *find(QWidget *w, const char *name)
    {
        T *c = w->findChild<T *>(QLatin1String(name));
        if (!c)
            qFatal("no control %s", name);
        return c;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        lng = tmp.filePath(QStringLiteral("TEST.LNG"));
        QByteArray b;
        // The file is written as single bytes per letter, so \xe9 must come back as é. In C++ a
        // hex escape takes in every hex digit that follows; here the next character is never one,
        // and a new text such as \xe9c would need the literal split.
        b += "[MSG]\r\n";
        b += "PING_TITLE=Ping\r\n";
        b += "[frmping]\r\n"; // section names do not depend on case
        // The title comes from the key Form.Caption, and the quotes around the value are not part
        // of it.
        b += "Form.Caption=\"Ping \xe9tendu\"\r\n";
        // A key under the window's own name must have no effect on the title.
        b += "frmPing.Caption=unused\r\n";
        // Written in lower case to show that keys, like section names, match lblHost whatever
        // their case.
        b += "lblhost.caption=H\xf4te :\r\n";
        b += "lblEmptied.Caption=\r\n";
        b += "lblHidden.Caption=Cach\xe9\r\n";
        b += "cmdOK.Caption=D\xe9marrer\r\n";
        b += "cmdOK.ToolTipText=Lancer le ping\r\n";
        b += "chkLoop.Caption=En boucle\r\n";
        b += "fraOptions.Caption=R\xe9glages\r\n";
        // A key without an index must not serve as a fallback for members: optType_0 has to keep
        // Zero.
        b += "optType.Caption=not for array members\r\n";
        b += "optType(3).Caption=Trois\r\n";
        b += "optType(3).ToolTipText=Option trois\r\n";
        b += "txtHost.Caption=not a caption\r\n";
        b += "txtHost.ToolTipText=Adresse\r\n";
        b += "mnuFile.Caption=&Fichier\r\n";
        b += "mnuExit.Caption=&Quitter\r\n";
        b += "mnuAbout.Caption=\xc0 propos\r\n";
        // A matching section for the child window. Its text would show up in the child's label if
        // translating the outer window also went into windows parented to it.
        b += "[frmChild]\r\n";
        b += "lblHost.Caption=wrong window\r\n";
        writeAll(lng, b);
    }
    // LanguagePath is static and outlives a test, so it is emptied to let the next one start with
    // no file chosen.
    void cleanup() { mTranslate::LanguagePath.clear(); }

    void translate_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("what"); // caption or tooltip
        QTest::addColumn<QString>("expected");
        QTest::newRow("label") << "lblHost" << "caption" << QString::fromUtf8("Hôte :");
        QTest::newRow("missing key keeps text less trailing blanks") << "lblBlank" << "caption" << "Trailing";
        QTest::newRow("empty value empties") << "lblEmptied" << "caption" << "";
        QTest::newRow("hidden control") << "lblHidden" << "caption" << QString::fromUtf8("Caché");
        QTest::newRow("button") << "cmdOK" << "caption" << QString::fromUtf8("Démarrer");
        QTest::newRow("button tooltip") << "cmdOK" << "tooltip" << "Lancer le ping";
        QTest::newRow("check box") << "chkLoop" << "caption" << "En boucle";
        QTest::newRow("group box") << "fraOptions" << "caption" << QString::fromUtf8("Réglages");
        QTest::newRow("array member with key") << "optType_3" << "caption" << "Trois";
        QTest::newRow("array member tooltip") << "optType_3" << "tooltip" << "Option trois";
        QTest::newRow("array member without key") << "optType_0" << "caption" << "Zero";
        QTest::newRow("text box keeps its text") << "txtHost" << "caption" << "10.0.0.1";
        QTest::newRow("text box tooltip") << "txtHost" << "tooltip" << "Adresse";
        QTest::newRow("menu") << "mnuFile" << "caption" << "&Fichier";
        QTest::newRow("menu item") << "mnuExit" << "caption" << "&Quitter";
        QTest::newRow("invisible menu item") << "mnuAbout" << "caption" << QString::fromUtf8("À propos");
    }
    void translate()
    {
        QFETCH(QString, control);
        QFETCH(QString, what);
        QFETCH(QString, expected);
        auto w = makeForm();
        mTranslate::TranslateControls(w.get(), lng);
        // Searched as QObject because the rows name widgets, menus and actions alike. The casts
        // below then pick the right getter; none of these classes derives from another, so their
        // order does not matter.
        QObject *o = w->findChild<QObject *>(control);
        QVERIFY2(o, qPrintable(control));
        QString actual;
        if (auto *a = qobject_cast<QAction *>(o))
            actual = what == "caption" ? a->text() : a->toolTip();
        else if (auto *m = qobject_cast<QMenu *>(o))
            actual = what == "caption" ? m->title() : m->toolTip();
        else if (auto *g = qobject_cast<QGroupBox *>(o))
            actual = what == "caption" ? g->title() : g->toolTip();
        else if (auto *e = qobject_cast<QLineEdit *>(o))
            actual = what == "caption" ? e->text() : e->toolTip();
        else if (auto *l = qobject_cast<QLabel *>(o))
            actual = what == "caption" ? l->text() : l->toolTip();
        else if (auto *b = qobject_cast<QAbstractButton *>(o))
            actual = what == "caption" ? b->text() : b->toolTip();
        // Captions get the keyboard's marker after the translation.
        if (what == "caption" && vesk::ui::MnemonicOf(expected).isNull())
            actual = vesk::ui::WithoutMnemonic(actual);
        // An expected text with its own marker, such as &Fichier, is compared exactly. One
        // without, such as Démarrer, is compared after the added marker is removed, so the row
        // does not depend on which letter was picked.
        QCOMPARE(actual, expected);
    }

    void windowCaptionAndPath()
    {
        auto w = makeForm();
        mTranslate::TranslateControls(w.get(), lng);
        QCOMPARE(w->windowTitle(), QString::fromUtf8("Ping étendu"));
        QCOMPARE(mTranslate::LanguagePath, lng);
        // GetMessage is given just a key, so this also shows that the path stored by
        // TranslateControls is the one messages are read from, here the [MSG] section.
        QCOMPARE(mTranslate::GetMessage("PING_TITLE"), QStringLiteral("Ping"));
        // The child window was left alone.
        auto *child = w->findChild<QDialog *>(QStringLiteral("frmChild"));
        QCOMPARE(child->findChild<QLabel *>(QStringLiteral("lblHost"))->text(), QStringLiteral("Child host"));
        // An action without a tooltip of its own follows its caption.
        QCOMPARE(find<QWidget>(w.get(), "menuBar")->findChild<QAction *>(QStringLiteral("mnuExit"))->toolTip(),
                 QStringLiteral("Quitter"));
    }

    // Without a language file the designed texts stay and messages come back
    // in their not-translated form.
    void missingFile_data()
    {
        QTest::addColumn<QString>("languageFile");
        QTest::newRow("empty setting") << "";
        QTest::newRow("missing file") << "KLINGON.LNG";
    }
    void missingFile()
    {
        QFETCH(QString, languageFile);
        // The folder holds TEST.LNG and no KLINGON.LNG, so the second row names a file that really
        // is absent.
        qputenv("VESK_LANG_DIR", tmp.path().toLocal8Bit());
        Settings.LanguageFile = languageFile;
        auto w = makeForm();
        mTranslate::TranslateForm(w.get());
        QCOMPARE(w->windowTitle(), QStringLiteral("Ping (designed)"));
        QCOMPARE(find<QLabel>(w.get(), "lblHost")->text(), QStringLiteral("Host:"));
        QCOMPARE(find<QPushButton>(w.get(), "cmdOK")->toolTip(), QStringLiteral("Start"));
        // The fallback keeps the key in quotes, so a missing message can still be traced.
        QCOMPARE(mTranslate::GetMessage("DEVICE_MSG_ERROR1"), QStringLiteral("'DEVICE_MSG_ERROR1' not translated"));
    }

    // TranslateForm takes the file named by the setting in the program's
    // folder, whatever case the delivered file name has.
    void translateFormUsesSetting()
    {
        // A folder of its own, holding just the lower-case copy, so the upper-case setting can be
        // met only by a search that ignores case.
        QTemporaryDir dir;
        QVERIFY(QFile::copy(lng, dir.filePath(QStringLiteral("francais.lng"))));
        qputenv("VESK_LANG_DIR", dir.path().toLocal8Bit());
        Settings.LanguageFile = QStringLiteral("FRANCAIS.LNG");
        auto w = makeForm();
        mTranslate::TranslateForm(w.get());
        // The file says Démarrer without a marker; the & is added after translation.
        QCOMPARE(find<QPushButton>(w.get(), "cmdOK")->text(), QString::fromUtf8("&Démarrer"));
        // The stored path must carry the name as it is on disk, not as the setting spells it.
        QCOMPARE(mTranslate::LanguagePath, dir.filePath(QStringLiteral("francais.lng")));
    }

    // An index of -1 means the name is not an array member and comes back whole. A split needs
    // digits after the last underscore and a name before it: opt_a_2 gives opt_a and 2, while _3
    // and opt_ stay as they are.
    void splitControlName_data()
    {
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("index");
        QTest::newRow("plain") << "cmdOK" << "cmdOK" << -1;
        QTest::newRow("member") << "optType_1" << "optType" << 1;
        QTest::newRow("member 12") << "optLang_12" << "optLang" << 12;
        QTest::newRow("digits without underscore") << "Image1" << "Image1" << -1;
        QTest::newRow("underscore without digits") << "txt_Host" << "txt_Host" << -1;
        QTest::newRow("trailing underscore") << "opt_" << "opt_" << -1;
        QTest::newRow("leading underscore") << "_3" << "_3" << -1;
        QTest::newRow("last underscore counts") << "opt_a_2" << "opt_a" << 2;
    }
    void splitControlName()
    {
        QFETCH(QString, objectName);
        QFETCH(QString, name);
        QFETCH(int, index);
        const auto c = mTranslate::SplitControlName(objectName);
        QCOMPARE(c.name, name);
        QCOMPARE(c.index, index);
    }
};

QTEST_MAIN(tst_TranslateForm)
#include "tst_translateform.moc"
