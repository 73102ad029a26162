#pragma once

// The download dialog: the latest Windows build's file name, version and size and the release notes,
// looked up when it opens; "Download" hands the build's address to the browser (which downloads it) and
// closes the dialog.

#include "update/download_install_service.h"

#include "strale_ui/kit_widget.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace vel {

class Button;
class PaneRoute;
class PropertiesSection;
class TextLabel;

struct DownloadInstallLookups {
    std::function<UiFuture<std::optional<DownloadInstallAsset>>()> latestAsset;
    std::function<UiFuture<std::optional<QString>>()> releaseNotes;
    // Opens the address in the browser; true when it was handed over.
    std::function<bool(const QString&)> openAddress;
};

class DownloadInstallPane : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 400;

    // Starts both lookups at once; onClose closes the dialog.
    DownloadInstallPane(DownloadInstallLookups lookups, std::function<void()> onClose, QWidget* parent = nullptr);
    ~DownloadInstallPane() override;

    QString fileText() const;
    QString versionText() const;
    QString sizeText() const;
    QString errorText() const;
    QString notesText() const;
    bool notesCollapsed() const { return notesCollapsed_; }
    bool isStarting() const { return starting_; }
    Button* downloadButton() const { return download_; }
    Button* cancelButton() const { return cancel_; }
    PropertiesSection* notesSection() const { return notesSection_; }
    // The "Download" action (the confirm button's).
    void download();

    QSize sizeHint() const override;

protected:
    void relayout() override;

private:
    void refresh();

    DownloadInstallLookups lookups_;
    std::function<void()> onClose_;
    std::optional<DownloadInstallAsset> asset_;
    bool loading_ = true;
    bool starting_ = false;
    std::optional<QString> error_;
    std::optional<QString> notes_;
    bool notesLoading_ = true;
    bool notesCollapsed_ = true;

    QWidget* header_ = nullptr;
    PropertiesSection* downloadSection_ = nullptr;
    TextLabel* file_ = nullptr;
    TextLabel* version_ = nullptr;
    TextLabel* size_ = nullptr;
    TextLabel* errorLabel_ = nullptr;
    PropertiesSection* notesSection_ = nullptr;
    QWidget* notesBox_ = nullptr;
    Button* cancel_ = nullptr;
    Button* download_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Shows the dialog in the context's window, looking the build up on the release server (the manifest on
// its own origin) through the network access manager, which must outlive the dialog.
PaneRoute* showDownloadInstallDialog(QWidget* context, QNetworkAccessManager& http, const QString& releaseOrigin,
                                     const QString& manifestOrigin);

} // namespace vel
