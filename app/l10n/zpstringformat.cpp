/*
 * Replaces numbered placeholders one argument at a time, moving the search past each inserted text
 * so that it ends even when an argument contains its own placeholder.
 */
#include "zpstringformat.h"

std::string ZPStringFormat::formatStringWithArgs(const std::string& format, const std::vector<std::string>& args) {
    std::string text = format;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string placeholder = "{" + std::to_string(i) + "}";
        size_t pos = 0;
        while ((pos = text.find(placeholder, pos)) != std::string::npos) {
            text.replace(pos, placeholder.size(), args[i]);
            pos += args[i].size();
        }
    }
    return text;
}
