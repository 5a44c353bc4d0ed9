// Reads the settings tables of docs/settings.md and compares them with a
// settings module's own table, so that a setting added without a row, a
// row left behind after a setting went, or a default or secret flag that
// changed on one side only fails a test.
#ifndef TAVIK_TEST_SETTINGSDOC_H
#define TAVIK_TEST_SETTINGSDOC_H

#include <fstream>
#include <map>
#include <string>
#include <vector>

struct DocSetting {
    std::string name;
    std::string defaultCell;  // as written, backticks included
    std::string secretCell;   // "yes" or "no"
    int line;
};

struct CodeSetting {
    std::string name;
    bool secret;
    std::string defaultValue;
};

inline std::string settingsDocTrim(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// The rows whose first cell is a `name`, in the tables below the level-2
// heading `section` (up to the next level-2 heading). Empty when the file
// cannot be read.
inline std::vector<DocSetting> readSettingsDoc(const std::string& path, const std::string& section) {
    std::vector<DocSetting> rows;
    std::ifstream in(path);
    std::string line;
    bool inside = false;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.compare(0, 3, "## ") == 0) inside = line.substr(3) == section;
        if (!inside || line.compare(0, 3, "| `") != 0) continue;
        std::vector<std::string> cells;
        size_t at = 1;
        for (size_t bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1)
            cells.push_back(settingsDocTrim(line.substr(at, bar - at)));
        if (cells.size() != 5) {
            rows.push_back({"(malformed row)", line, "", number});
            continue;
        }
        std::string name = cells[0].size() > 2 ? cells[0].substr(1, cells[0].size() - 2) : std::string();
        rows.push_back({name, cells[1], cells[3], number});
    }
    return rows;
}

// Every way the documented rows and the code's table disagree, one line
// each; empty when they agree. A default is written as `value`, as
// "(empty)", or, for a value too long for a table (over 64 characters),
// in words.
inline std::vector<std::string> compareSettingsDoc(const std::vector<DocSetting>& doc,
                                                   const std::vector<CodeSetting>& code) {
    std::vector<std::string> problems;
    std::map<std::string, const DocSetting*> documented;
    for (const DocSetting& row : doc) {
        std::string where = "docs line " + std::to_string(row.line) + ": ";
        if (!documented.emplace(row.name, &row).second) problems.push_back(where + row.name + " documented twice");
    }
    std::map<std::string, const CodeSetting*> known;
    for (const CodeSetting& s : code) known.emplace(s.name, &s);
    for (const DocSetting& row : doc)
        if (known.count(row.name) == 0)
            problems.push_back("docs line " + std::to_string(row.line) + ": " + row.name + " is no setting");
    for (const CodeSetting& s : code) {
        auto found = documented.find(s.name);
        if (found == documented.end()) {
            problems.push_back(s.name + " has no row in the docs");
            continue;
        }
        const DocSetting& row = *found->second;
        std::string where = "docs line " + std::to_string(row.line) + ": " + s.name + ": ";
        const std::string& cell = row.defaultCell;
        if (cell == "(empty)") {
            if (!s.defaultValue.empty()) problems.push_back(where + "default is \"" + s.defaultValue + "\", not empty");
        } else if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') {
            std::string value = cell.substr(1, cell.size() - 2);
            if (value != s.defaultValue)
                problems.push_back(where + "default is \"" + s.defaultValue + "\", docs say \"" + value + "\"");
        } else if (s.defaultValue.size() <= 64) {
            problems.push_back(where + "default \"" + s.defaultValue + "\" is short enough to be shown as `value`");
        }
        if (row.secretCell != (s.secret ? "yes" : "no"))
            problems.push_back(where + "secret is " + (s.secret ? "yes" : "no") + ", docs say " + row.secretCell);
    }
    return problems;
}

// The disagreements between the tables under `section` of `docPath` and
// `code`, one line each; empty when they agree.
inline std::string settingsDocProblems(const std::string& docPath, const std::string& section,
                                       const std::vector<CodeSetting>& code) {
    std::vector<DocSetting> doc = readSettingsDoc(docPath, section);
    if (doc.empty()) return docPath + ": no table under \"## " + section + "\"\n";
    std::string text;
    for (const std::string& p : compareSettingsDoc(doc, code)) text += p + "\n";
    return text;
}

#endif
