// A row's place in a table: its section and its row within the section.
#ifndef TAVIK_INDEXPATH_H
#define TAVIK_INDEXPATH_H

struct IndexPath {
    int section = 0;
    int row = 0;
    IndexPath() {}
    IndexPath(int r, int s) : section(s), row(r) {}
    static IndexPath forRow(int row, int section) { return IndexPath(row, section); }
    bool operator==(const IndexPath& o) const { return section == o.section && row == o.row; }
    bool operator!=(const IndexPath& o) const { return !(*this == o); }
    bool operator<(const IndexPath& o) const { return section != o.section ? section < o.section : row < o.row; }
};

#endif
