#pragma once
#include <QIcon>
#include <QWidget>
#include <functional>

class QFrame;
class QLabel;
class QTimer;

// The window shown between the language choice and the password step: the
// product and its version, for three seconds or until a key or a click.
class frmSplash : public QWidget {
    Q_OBJECT
public:
    // What follows the splash: goOn is the password step's answer (false:
    // the console ends), icon the window icon handed on.
    using Next = std::function<void(bool goOn, const QIcon &icon)>;

    // Shows the splash (deleted when it closes). When it closes, the
    // password step runs (frmPwd::ProcessPassword) and then next.
    static frmSplash *ShowSplash(const QIcon &icon, Next next, int intervalMs = 3000);

    explicit frmSplash(QWidget *parent = nullptr);

    // The load: texts, the timer started, the 8-bit look when needed.
    void Form_Load(int intervalMs = 3000);
    // The close: the timer stopped, the window gone, unloaded emitted (once).
    void Unload();

    // Version text of this build: "Version M.m.r - <build date>".
    static QString VersionText();
    // The maker's web page, a setting of the build ("" when none was given).
    static QString MakerUrl();

    QLabel *lblCompanyProduct = nullptr;
    QLabel *lblVersion = nullptr;
    QLabel *lblInfo = nullptr;
    QLabel *lblUrl = nullptr;
    QLabel *imgLogo16 = nullptr;
    QLabel *imgLogo8 = nullptr;
    QFrame *Frame1 = nullptr;
    QTimer *tmrForm = nullptr;

    // The password step that follows; tests replace it.
    static inline std::function<bool(const QIcon &)> PasswordStep;

signals:
    void unloaded(const QIcon &icon);

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *e) override;

private:
    bool m_unloaded = false;
};
