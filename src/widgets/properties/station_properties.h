#pragma once

// The editor of one selected station in the properties panel.

#include "models/station_data.h"
#include "strale_ui/text_label.h"
#include "widgets/properties/properties_editing.h"

#include <QPointer>

namespace vel {

class StationProperties : public PropertiesEditor {
    Q_OBJECT
public:
    // index: the station's position in the document's station list; showNameFields: the rows that rename
    // the station are shown.
    StationProperties(const PropertiesServices& services, StationDataPtr station, int index, bool showNameFields,
                      QWidget* parent = nullptr);

    // The panel was rebuilt for the same station (after a document change): the fresh record and index.
    void setStation(StationDataPtr station, int index);

    const StationDataPtr& station() const { return station_; }
    int index() const { return index_; }
    bool showNameFields() const { return showNameFields_; }
    PropertiesScrollView* scrollView() const { return view_; }

private:
    PropertiesServices services_;
    StationDataPtr station_;
    int index_;
    bool showNameFields_;
    PropertiesScrollView* view_;
    QPointer<TextLabel> name_;
};

} // namespace vel
