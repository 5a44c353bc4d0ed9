// The widget gallery: one screen holding every widget of the UI kit, used
// by the ui-gallery program and the drawing bench. Sized for 1024 x 768.
//
// Main thread only.
#ifndef TAVIK_GALLERY_H
#define TAVIK_GALLERY_H

#include <functional>
#include <string>

#include "basetableview.h"

class View;

class Gallery : public TableViewDataSource, public TableViewDelegate {
public:
    // Builds the gallery into `root`; `log` receives a line per user action
    // ("selected 1 4", "toast success", ...).
    Gallery(View* root, int rows, std::function<void(const std::string&)> log);

    BaseTableView* table() const { return m_table; }
    View* toastHost() const { return m_toastHost; }

    int numberOfSectionsInTableView(TableView*) override { return 3; }
    int numberOfRowsInSection(TableView*, int section) override;
    TableViewCell* cellForRowAtIndexPath(TableView* table, const IndexPath& path) override;
    float heightForHeaderInSection(TableView*, int) override { return 25; }
    View* viewForHeaderInSection(TableView* table, int section) override;
    void didSelectRowAtIndexPath(TableView*, const IndexPath& path) override;

private:
    int m_rows;
    std::function<void(const std::string&)> m_log;
    BaseTableView* m_table;
    View* m_toastHost;
};

#endif
