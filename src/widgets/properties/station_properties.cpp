#include "widgets/properties/station_properties.h"

#include "strale_ui/text_label.h"
#include "widgets/panel_layout.h"

namespace vel {

StationProperties::StationProperties(const PropertiesServices& services, StationDataPtr station, int index,
                                     bool showNameFields, QWidget* parent)
    : PropertiesEditor(QStringLiteral("station_props_") + QString::fromStdString(station->id), parent),
      services_(services), station_(std::move(station)), index_(index), showNameFields_(showNameFields),
      view_(new PropertiesScrollView)
{
    setChild(view_);
    name_ = new TextLabel(QString::fromStdString(station_->name));
    view_->setFields({{QStringLiteral("Label"), QStringLiteral("Name"), name_}});
}

void StationProperties::setStation(StationDataPtr station, int index)
{
    station_ = std::move(station);
    index_ = index;
    if (name_)
        name_->setText(QString::fromStdString(station_->name));
}

} // namespace vel
