#include "xmldocument.h"

#include <string.h>

namespace {

// Longest element name a path segment may hold.
const int kMaxSegment = 128;

// Deepest element nesting accepted. The parser and the document's
// destructor descend one call per level, so a reply nested some ten
// thousand levels deep would overflow the thread's stack; device
// descriptions and SOAP replies use about ten.
const int kMaxDepth = 256;

// Skips from `p` past the next `end`; null when it never comes.
const char* skipPast(const char* p, const char* end) {
    const char* at = strstr(p, end);
    return at != nullptr ? at + strlen(end) : nullptr;
}

// The end of the tag that starts at `p`: its '>' outside quoted attribute
// values (which may hold '>'); null when the text ends first.
const char* tagEnd(const char* p) {
    char quote = 0;
    for (; *p != '\0'; ++p) {
        if (quote != 0) {
            if (*p == quote) quote = 0;
        } else if (*p == '"' || *p == '\'') {
            quote = *p;
        } else if (*p == '>') {
            return p;
        }
    }
    return nullptr;
}

// Whether the element nesting of `text` stays within kMaxDepth. Comments,
// CDATA sections, declarations and processing instructions hold no
// elements; a self-closing tag opens and closes. Malformed text is left
// to the parser to refuse.
bool nestingWithinLimit(const char* text) {
    int depth = 0;
    const char* p = text;
    while (p != nullptr && (p = strchr(p, '<')) != nullptr) {
        if (strncmp(p, "<!--", 4) == 0) {
            p = skipPast(p + 4, "-->");
        } else if (strncmp(p, "<![CDATA[", 9) == 0) {
            p = skipPast(p + 9, "]]>");
        } else if (p[1] == '!' || p[1] == '?') {
            p = skipPast(p + 2, ">");
        } else if (p[1] == '/') {
            if (depth > 0) depth--;
            p += 2;
        } else {
            if (++depth > kMaxDepth) return false;
            const char* end = tagEnd(p + 1);
            if (end == nullptr) return true;
            if (end[-1] == '/') depth--;
            p = end + 1;
        }
    }
    return true;
}

// The parser reads UTF-8 a whole sequence at a time, as long as its lead
// byte says: a sequence cut short by the end of the text would carry it
// past the terminating NUL into whatever memory follows. Whether the text
// ends on a whole sequence (only its last three bytes can start a cut one).
bool endsOnWholeSequence(const char* text) {
    size_t n = strlen(text);
    for (size_t i = n > 3 ? n - 3 : 0; i < n; ++i) {
        size_t len = (size_t)TiXmlBase::utf8ByteTable[(unsigned char)text[i]];
        if (i + len > n) return false;
    }
    return true;
}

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
    if (text == nullptr || !endsOnWholeSequence(text) || !nestingWithinLimit(text)) return false;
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
