#pragma once
// The "Service Mode" tab of the auto-configuration window: installs, removes,
// starts and stops the auto-configuration service.
#include <QWidget>

#include <functional>

class QAction;

class ServiceModeTab : public QWidget {
    Q_OBJECT
public:
    // What the tab needs of its window.
    struct Host {
        // Saves the environment file (asking for a name when it has none);
        // false when it was not saved.
        std::function<bool()> SaveEnv;
        // Enables or disables one mode tab (0 interactive, 1 service) with its submenu.
        std::function<void(int tab, bool enabled)> EnableModeTab;
        // The enabling rules of the group list's buttons.
        std::function<void()> UpdateButtons;
    };

    ServiceModeTab(Host host, QWidget *parent = nullptr);
    // The Advanced > Service items, which act as the tab's two buttons.
    void SetMenuItems(QAction *install, QAction *uninstall, QAction *start, QAction *stop);

    // Reads the service's existence, configuration and state; sets the tab and menu.
    void RefreshServiceState();
    void EnableServiceStart(bool enabled);
    void EnableServiceInstall(bool enabled);
    void DisableServiceControls();

    bool ServiceInstalled() const { return m_installed; }
    int ServiceState() const { return m_state; }

public slots:
    void InstallClicked();
    void StartClicked();

private:
    Host m_host;
    bool m_installed = false;
    int m_state = 0;
};
