// Where the file dialogs start: the file or folder they concern, else the
// data folder, never the program's working directory.
#include "Paths.h"
#include "Prompt.h"

#include <QtTest>

namespace {
// Stands in for the user interface: the three file dialogs note the folder they were asked to
// start in and return an empty string, so no window opens and nothing is chosen.
class Recorder : public vesk::prompt::Handler {
public:
    QStringList dirs;
    vesk::prompt::Answer message(vesk::prompt::Owner, const QString &, vesk::prompt::Buttons, vesk::prompt::Icon, const QString &) override
    {
        return vesk::prompt::Answer::Ok;
    }
    std::optional<QString> input(vesk::prompt::Owner, const QString &, const QString &, const QString &) override { return {}; }
    QString openFile(vesk::prompt::Owner, const QString &, const QString &dir, const QString &) override { return record(dir); }
    QString saveFile(vesk::prompt::Owner, const QString &, const QString &dir, const QString &) override { return record(dir); }
    QString folder(vesk::prompt::Owner, const QString &, const QString &dir) override { return record(dir); }

private:
    QString record(const QString &dir)
    {
        dirs << dir;
        return {};
    }
};
}

class tst_Prompt : public QObject {
    Q_OBJECT
private slots:
    void fileDialogStart_data()
    {
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("start");
        QTest::newRow("nothing given: the data folder") << "" << "/srv/vesk-data";
        // A relative path is joined to the data folder, whether it names a file or a folder;
        // absolute ones pass unchanged.
        QTest::newRow("a bare file name: in the data folder") << "AutoConfEnv.ini" << "/srv/vesk-data/AutoConfEnv.ini";
        QTest::newRow("a relative folder") << "OrvaSetup" << "/srv/vesk-data/OrvaSetup";
        QTest::newRow("the file concerned") << "/home/op/net/Vesk2.ovd" << "/home/op/net/Vesk2.ovd";
        QTest::newRow("a folder") << "/srv/setups" << "/srv/setups";
    }
    void fileDialogStart()
    {
        QFETCH(QString, dir);
        QFETCH(QString, start);
        qputenv("VESK_DATA_DIR", "/srv/vesk-data");
        Recorder r;
        // The handler is registered by address and lives on this function's stack, so it must be
        // unregistered before the function ends.
        vesk::prompt::setHandler(&r);
        vesk::prompt::openFile(QStringLiteral("t"), dir);
        vesk::prompt::saveFile(QStringLiteral("t"), dir);
        vesk::prompt::browseFolder(QStringLiteral("t"), dir);
        // This comes before the comparison because a failing QCOMPARE returns at once, which would
        // leave the pointer to r registered.
        vesk::prompt::setHandler(nullptr);
        // Three equal entries show that each dialog reached the handler once with the same start;
        // a call that was lost would make the list shorter.
        QCOMPARE(r.dirs, QStringList(3, start));
    }
};

QTEST_GUILESS_MAIN(tst_Prompt)
#include "tst_prompt.moc"
