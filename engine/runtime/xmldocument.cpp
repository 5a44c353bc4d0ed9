#include "xmldocument.h"

#include <string.h>

namespace {

// Longest element name a path segment may hold.
const int kMaxSegment = 128;

}  // namespace

XmlDocument::XmlDocument() : doc_(nullptr), root_(nullptr) {}

XmlDocument::~XmlDocument() { clear(); }

void XmlDocument::clear() {
    delete doc_;
    doc_ = nullptr;
    root_ = nullptr;
}

bool XmlDocument::load(const char* text) {
    clear();
    if (text == nullptr) return false;
    doc_ = new TiXmlDocument();
    doc_->Parse(text);
    if (doc_->Error()) {
        clear();
        return false;
    }
    root_ = doc_->RootElement();
    return true;
}

TiXmlElement* XmlDocument::find(TiXmlNode* node, const char* path) {
    if (node == nullptr || path == nullptr) return nullptr;
    char segment[kMaxSegment + 1];
    TiXmlElement* found = nullptr;
    const char* at = path;
    while (true) {
        const char* slash = strchr(at, '/');
        size_t len = slash != nullptr ? (size_t)(slash - at) : strlen(at);
        if (len > (size_t)kMaxSegment) return nullptr;
        memcpy(segment, at, len);
        segment[len] = '\0';
        found = node->FirstChildElement(segment);
        if (found == nullptr || slash == nullptr) return found;
        node = found;
        at = slash + 1;
    }
}

TiXmlNode* XmlDocument::nextSibling(TiXmlNode* node, const char* name) {
    if (node == nullptr || name == nullptr) return nullptr;
    return node->NextSibling(name);
}

const char* XmlDocument::getText(TiXmlElement* e) {
    if (e == nullptr) return nullptr;
    return e->GetText();
}
