// Every label shows its text as it is written, whenever and however it is
// given it: a text that looks like HTML is never laid out as HTML, so an
// <img src> in it opens nothing (a watcher finds any reader of the FIFO it
// names). A label the program sets to rich text itself keeps it.
#include "FifoWatch.h"
#include "PlainTexts.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>
#include <sys/stat.h>

class tst_PlainTexts : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/vpt-XXXXXX")};
    QString m_text;
    std::unique_ptr<vesk::test::FifoWatch> m_watch;

    static QLabel *shownTip()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->windowType() == Qt::ToolTip && w->isVisible())
                if (auto *l = qobject_cast<QLabel *>(w))
                    return l;
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString fifo = m_dir.filePath(QStringLiteral("f"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0666) == 0);
        m_text = QStringLiteral("x<img src=%1>").arg(fifo);
        m_watch = std::make_unique<vesk::test::FifoWatch>(fifo);
        vesk::ui::InstallPlainTexts();
    }
    void cleanupTestCase() { m_watch.reset(); }

    // Ways a label is given its text and laid out.
    void label_data()
    {
        using Step = std::function<void(QWidget &window, QLabel &label, const QString &text)>;
        QTest::addColumn<Step>("step");
        QTest::newRow("text, then the window shown") << Step([](QWidget &w, QLabel &l, const QString &t) {
            l.setText(t);
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        });
        QTest::newRow("text given to a shown label") << Step([](QWidget &w, QLabel &l, const QString &t) {
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
            l.setText(t);
            l.repaint();
        });
        QTest::newRow("window sized to its labels before it is shown") << Step([](QWidget &w, QLabel &l, const QString &t) {
            l.setText(t);
            w.adjustSize();
        });
        // A layout may ask a wrapping label its height before the window is
        // polished.
        QTest::newRow("wrapping label's height asked before it is polished")
            << Step([](QWidget &, QLabel &l, const QString &t) {
                   l.setWordWrap(true);
                   l.setText(t);
                   (void)l.heightForWidth(200);
               });
        QTest::newRow("text, size hint, then shown") << Step([](QWidget &w, QLabel &l, const QString &t) {
            l.setText(t);
            (void)l.sizeHint();
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        });
    }
    void label()
    {
        QFETCH(std::function<void(QWidget &, QLabel &, const QString &)>, step);
        m_watch->takeReaders();
        {
            QWidget window;
            auto *layout = new QVBoxLayout(&window);
            auto *l = new QLabel;
            layout->addWidget(l);
            step(window, *l, m_text);
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(l->textFormat(), Qt::PlainText);
            QCOMPARE(l->text(), m_text);
        }
        QCOMPARE(m_watch->otherError(), 0);
        QCOMPARE(m_watch->takeReaders(), 0);
    }

    // Qt's tooltip is a label of its own, kept from one tip to the next.
    void tooltip()
    {
        m_watch->takeReaders();
        QWidget w;
        w.resize(200, 100);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        for (const QString &tip : {m_text, m_text + QStringLiteral(" again"), QStringLiteral("<b>x</b>")}) {
            QToolTip::showText(w.mapToGlobal(QPoint(10, 10)), tip, &w);
            QTRY_VERIFY_WITH_TIMEOUT(shownTip(), 30000);
            QCOMPARE(shownTip()->text(), tip);
            QCOMPARE(shownTip()->textFormat(), Qt::PlainText);
        }
        QToolTip::hideText();
        QCOMPARE(m_watch->takeReaders(), 0);
    }

    // A label the program itself sets to rich text (it takes no text from
    // content) keeps the format it was given.
    void programsOwnMarkup()
    {
        QWidget w;
        auto *l = new QLabel(&w);
        l->setTextFormat(Qt::RichText);
        l->setText(QStringLiteral("<b>Vesk</b>"));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w, 30000));
        QCOMPARE(l->textFormat(), Qt::RichText);
    }
};

QTEST_MAIN(tst_PlainTexts)
#include "tst_plaintexts.moc"
