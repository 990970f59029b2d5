#include "TextRoom.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

// Windows whose controls have places of their own make room for a caption
// wider than its place; values and layouts are left alone.
class tst_TextRoom : public QObject {
    Q_OBJECT

    // A label column, a field beside it, a button after the field, a box
    // across the whole window, in a window of fixed size.
    struct Form {
        QWidget w;
        QLabel *caption = new QLabel(&w);
        QLineEdit *field = new QLineEdit(&w);
        QPushButton *browse = new QPushButton(QStringLiteral("..."), &w);
        QPlainTextEdit *log = new QPlainTextEdit(&w);
        explicit Form(const QString &text)
        {
            caption->setText(text);
            caption->setGeometry(10, 10, 60, 20);
            field->setGeometry(80, 10, 100, 20);
            browse->setGeometry(185, 10, 25, 20);
            log->setGeometry(10, 40, 200, 100);
            w.setFixedSize(220, 150);
        }
    };

private slots:
    void captionGetsRoom()
    {
        Form f(QStringLiteral("Wider caption"));
        const int need = f.caption->sizeHint().width();
        const int delta = need - 60;
        QVERIFY(delta > 0 && delta < 220 / 3);
        vesk::ui::MakeRoomForTexts(&f.w);
        QCOMPARE(f.caption->width(), need);
        QCOMPARE(f.field->geometry(), QRect(80 + delta, 10, 100, 20));
        QCOMPARE(f.browse->x(), 185 + delta);
        QCOMPARE(f.log->geometry(), QRect(10, 40, 200 + delta, 100));
        QCOMPARE(f.w.minimumWidth(), 220 + delta);
        QCOMPARE(f.w.maximumWidth(), 220 + delta);
        // Room once made is kept: a second call changes nothing.
        vesk::ui::MakeRoomForTexts(&f.w);
        QCOMPARE(f.w.width(), 220 + delta);
    }

    void leftAlone_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("framed");
        QTest::newRow("fits") << "Name" << false;
        QTest::newRow("framed value") << "A value longer than its place" << true;
        QTest::newRow("far too long: a value") << QString(60, u'x') << false;
    }
    void leftAlone()
    {
        QFETCH(QString, text);
        QFETCH(bool, framed);
        Form f(text);
        if (framed)
            f.caption->setFrameShape(QFrame::Box);
        vesk::ui::MakeRoomForTexts(&f.w);
        QCOMPARE(f.caption->width(), 60);
        QCOMPARE(f.field->x(), 80);
        QCOMPARE(f.w.width(), 220);
    }

    void titleGetsRoom()
    {
        QWidget w;
        w.setWindowTitle(QStringLiteral("A window title much longer than the window is wide"));
        w.resize(100, 80);
        vesk::ui::MakeRoomForTexts(&w);
        QCOMPARE(w.width(), vesk::ui::TitleWidth(&w));
        QVERIFY(w.width() > 100);
    }
};

QTEST_MAIN(tst_TextRoom)
#include "tst_textroom.moc"
