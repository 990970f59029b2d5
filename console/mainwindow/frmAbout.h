#pragma once
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

// The About box: product and version, the maker's two web pages, and the
// hidden switch (double click on the picture) of the factory-settings key.
class frmAbout : public QWidget {
    Q_OBJECT
public:
    // Shows the box (one at a time); the main window is disabled meanwhile.
    static void Show();
    static frmAbout *instance();

    // The web addresses are settings of the build (VESK_MAKER_URL,
    // VESK_MAKER_URL_FR, VESK_PRODUCT_URL, VESK_PRODUCT_URL_FR).
    static QString SiteAddress, SiteAddressFrench, ProductAddress, ProductAddressFrench;

    QLabel *Picture1 = nullptr;
    QLabel *lblProg = nullptr;
    QLabel *lblVisit1 = nullptr;
    QLabel *lblUrl1 = nullptr;
    QLabel *lblVisit2 = nullptr;
    QLabel *lblUrl2 = nullptr;
    QPushButton *cmdOK = nullptr;

    // The addresses chosen by the language file at load.
    QString SiteUrl, ProductUrl;

    void lblUrl1_Click();
    void lblUrl2_Click();
    void cmdOK_Click();
    void Picture1_DblClick();

protected:
    bool eventFilter(QObject *o, QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    frmAbout();
    void open(const QString &url);
};
