#include "ServiceModeTab.h"

ServiceModeTab::ServiceModeTab(Host host, QWidget *parent) : QWidget(parent), m_host(std::move(host)) {}

void ServiceModeTab::SetMenuItems(QAction *, QAction *, QAction *, QAction *) {}
void ServiceModeTab::RefreshServiceState() {}
void ServiceModeTab::EnableServiceStart(bool) {}
void ServiceModeTab::EnableServiceInstall(bool) {}
void ServiceModeTab::DisableServiceControls() {}
void ServiceModeTab::InstallClicked() {}
void ServiceModeTab::StartClicked() {}
