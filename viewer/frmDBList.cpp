/*
 * Lets the user pick one device from ViewerDeviceList and keeps its address in m_chosen for the
 * caller. The constructor builds the widgets once; InitBox has to run before exec(), since it sets
 * the headings, fills the rows and clears an earlier pick. A click, a double click or Enter hands
 * the row to choose(), which alone stores an address. The result does not depend on accept or
 * reject, so every way out of the dialog has to leave m_chosen right.
 */
#include "frmDBList.h"

#include "Settings.h"
#include "ViewerDeviceList.h"
#include "mOrvaDevice.h"
#include "mTranslate.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTreeWidget>

namespace ovviewer {

namespace {
// Designed sizes are in twips, 15 to a pixel at 96 dots per inch.
constexpr int px(int twips) { return twips / 15; }
}

frmDBList::frmDBList(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmDBList"));
    // px() drops the remainder: 6435 twips give 429 pixels, and the list's 6200 give 413.
    setFixedSize(px(6435), px(4335));
    lsvNode = new QTreeWidget(this);
    lsvNode->setObjectName(QStringLiteral("lsvNode"));
    lsvNode->setGeometry(px(120), px(120), px(6200), px(3495));
    lsvNode->setRootIsDecorated(false);
    lsvNode->setUniformRowHeights(true);
    lsvNode->setAllColumnsShowFocus(true);
    lsvNode->header()->setSectionsClickable(true);
    lsvNode->header()->setSortIndicatorShown(true);
    cmdExit = new QPushButton(QStringLiteral("Exit"), this);
    cmdExit->setObjectName(QStringLiteral("cmdExit"));
    cmdExit->setGeometry(px(4920), px(3840), px(1455), px(375));
    // Keeps Enter from pressing Exit while that button has the focus; the key goes on to
    // keyPressEvent, which takes the selected row.
    cmdExit->setAutoDefault(false);

    connect(lsvNode->header(), &QHeaderView::sectionClicked, this, &frmDBList::sortBy);
    connect(lsvNode, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) { choose(item); });
    connect(lsvNode, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
        choose(item);
        accept();
    });
    connect(cmdExit, &QPushButton::clicked, this, [this] {
        // Exit means no choice, so an address stored by an earlier click is dropped; the close box
        // keeps it.
        m_chosen.clear();
        reject();
    });
}

void frmDBList::InitBox(int xm, int ym)
{
    // The columns are name, address, MAC, so the heading keys run 1, 3, 2. choose() and the width
    // code below rely on the address being column 1.
    lsvNode->setHeaderLabels({mTranslate::GetMessage(QStringLiteral("MAIN_LSV_COL1")),
                              mTranslate::GetMessage(QStringLiteral("MAIN_LSV_COL3")),
                              mTranslate::GetMessage(QStringLiteral("MAIN_LSV_COL2"))});
    if (QWidget *main = parentWidget()) {
        if (auto *exit = main->findChild<QPushButton *>(QStringLiteral("cmdExit")))
            cmdExit->setText(exit->text());
        setWindowIcon(main->windowIcon());
    }

    // At the mouse, but never past the edges of the screen's usable area.
    QPoint at(xm, ym);
    if (QScreen *s = QGuiApplication::screenAt(at) ? QGuiApplication::screenAt(at) : QGuiApplication::primaryScreen()) {
        const QRect avail = s->availableGeometry();
        // On a screen from 0 to 1919 a 429 pixel wide dialog may start at 1491 at most, so a mouse
        // at 1800 gives 1491. The inner qMax keeps the upper bound from falling below the lower
        // one when the dialog is larger than the screen.
        at.setX(qBound(avail.left(), at.x(), qMax(avail.left(), avail.right() + 1 - width())));
        at.setY(qBound(avail.top(), at.y(), qMax(avail.top(), avail.bottom() + 1 - height())));
    }
    move(at);

    m_chosen.clear();
    setWindowTitle(Settings.DBFile);
    lsvNode->clear();
    QList<QTreeWidgetItem *> items;
    items.reserve(ViewerDeviceList.size());
    for (const ViewerDeviceEntry &e : ViewerDeviceList)
        items << new QTreeWidgetItem(QStringList{e.Name, e.Address, e.MAC});
    // The list owns the items, and clear() has deleted those of an earlier call. They stand in
    // ViewerDeviceList order until a heading is clicked.
    lsvNode->addTopLevelItems(items);

    // The address and MAC columns as wide as their widest entry (and
    // heading); the name takes what is left of the list, so that no column
    // needs a sideways scroll.
    const QFontMetrics fm(lsvNode->font());
    const int pad = 2 * fm.averageCharWidth() + lsvNode->style()->pixelMetric(QStyle::PM_HeaderMargin) * 2;
    int address = lsvNode->header()->sectionSizeHint(1);
    int mac = lsvNode->header()->sectionSizeHint(2);
    for (const ViewerDeviceEntry &e : ViewerDeviceList) {
        address = qMax(address, fm.horizontalAdvance(e.Address) + pad);
        mac = qMax(mac, fm.horizontalAdvance(e.MAC) + pad);
    }
    // The scroll bar's width is taken off even when no bar shows, so its appearing cannot push the
    // columns out of view.
    const int room = lsvNode->width() - 2 * lsvNode->frameWidth() - lsvNode->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // With a room of 394, an address column of 110 and a MAC column of 120, the name gets 164; it
    // never gets less than eight average characters.
    lsvNode->setColumnWidth(0, qMax(fm.averageCharWidth() * 8, room - address - mac));
    lsvNode->setColumnWidth(1, address);
    lsvNode->setColumnWidth(2, mac);
}

void frmDBList::sortBy(int column)
{
    // m_sortColumn starts at -1, so the first click on a heading sorts ascending; a second click
    // on the same one turns the order round.
    if (column == m_sortColumn)
        m_order = m_order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    else
        m_order = Qt::AscendingOrder;
    m_sortColumn = column;
    // By the column's text: padded addresses sort in numeric order.
    lsvNode->sortItems(column, m_order);
    lsvNode->header()->setSortIndicator(column, m_order);
}

void frmDBList::choose(QTreeWidgetItem *item)
{
    if (item)
        m_chosen = mOrvaDevice::NormalizeIP(item->text(1), true);
}

void frmDBList::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        // The current row can be unselected, and then Enter does nothing: the dialog stays open.
        if (QTreeWidgetItem *item = lsvNode->currentItem(); item && item->isSelected()) {
            choose(item);
            accept();
        }
        return;
    }
    if (e->key() == Qt::Key_Escape) {
        // As the close box: the last clicked device stays chosen.
        reject();
        return;
    }
    QDialog::keyPressEvent(e);
}
}
