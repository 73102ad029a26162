#pragma once

// The "/shared/:token" page: loads a shared map's snapshot from the backend, reads its document on a
// worker and shows a summary card (name, update time, a scatter of the stations, the counts). Its dark
// look is its own, whatever the editor's colour scheme.

#include "backend/backend_api_client.h"

#include <QPointer>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace vel {

class AuthProvider;
class SceneSummary;
struct MapSerialisationData;

// A spinner (optional) over a centred message.
class StatusMessage : public QWidget {
    Q_OBJECT
public:
    StatusMessage(const QString& message, bool showSpinner, QWidget* parent = nullptr);
    QString message() const;
    void setMessage(const QString& message);
    bool showsSpinner() const { return spinner_ != nullptr; }

private:
    QWidget* spinner_ = nullptr;
    QWidget* text_;
};

// What the summary shows of a document, read from it once.
struct SceneFigures {
    std::vector<QPointF> stations; // world positions, in document order
    std::size_t segments = 0;
    std::size_t lines = 0;

    static SceneFigures of(const MapSerialisationData& data);
};

// "n stations · m segments · k lines", the numbers as they are.
QString sceneCountsText(const SceneFigures& figures);
// "Shared snapshot · updated " and the local time to the millisecond, three more digits when the
// microseconds are not zero.
QString sharedSubtitle(const QDateTime& updatedAt, int micros);

// The stations as dots on a 480 × 320 card, scaled to fit a 24-px margin with their proportions kept and
// centred. The card and its dots are drawn into an image once per size; a paint blits it.
class StationScatter : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 480;
    static constexpr int kHeight = 320;

    explicit StationScatter(std::vector<QPointF> points, QWidget* parent = nullptr);
    void setPoints(std::vector<QPointF> points);
    // The dots' centres for a card of that size.
    static std::vector<QPointF> mapPoints(const std::vector<QPointF>& points, QSizeF size);

    QSize sizeHint() const override { return {kWidth, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QPointF> points_;
    QImage dots_;
    QSize dotsSize_;
    qreal dotsRatio_ = 0.0;
};

class SceneSummary : public QWidget {
    Q_OBJECT
public:
    SceneSummary(const QString& title, const QString& subtitle, const SceneFigures& figures, QWidget* parent = nullptr);
    StationScatter* scatter() const { return scatter_; }
    // The texts top to bottom: title, subtitle, counts, footnote.
    QStringList texts() const;

private:
    std::vector<QWidget*> texts_;
    StationScatter* scatter_;
};

class SharedViewPage : public QWidget {
    Q_OBJECT
public:
    // Starts loading at once from the backend at the origin; http may be null (the client makes its own).
    SharedViewPage(QString token, AuthProvider& auth, QString backendOrigin, QNetworkAccessManager* http = nullptr,
                   QWidget* parent = nullptr);
    ~SharedViewPage() override;

    const QString& token() const { return token_; }
    bool loaded() const { return record_.has_value(); }
    bool failed() const { return error_ != nullptr; }
    const std::optional<MapRecord>& record() const { return record_; }
    // The content shown now: a StatusMessage or a SceneSummary.
    QWidget* content() const { return content_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Snapshot;
    void showContent(QWidget* content);
    void fail(std::exception_ptr error);

    QString token_;
    std::unique_ptr<BackendApiClient> client_;
    std::optional<MapRecord> record_;
    std::shared_ptr<const Snapshot> data_;
    std::exception_ptr error_;
    QWidget* scaffold_;
    QWidget* centre_;
    QPointer<QWidget> content_;
};

} // namespace vel
