// A parsed XML document (TinyXML) with lookups by slash-separated element
// paths such as "device/serviceList/service". Reads UPnP device
// descriptions and SOAP replies. Owns its document; one thread at a time.
#ifndef TAVIK_XMLDOCUMENT_H
#define TAVIK_XMLDOCUMENT_H

#include <tinyxml.h>

class XmlDocument {
public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Parses `text`. False for null text, text that is not well-formed,
    // elements nested more than 256 deep or a text ending inside a UTF-8
    // sequence (its lead byte announces more bytes than are left); then no
    // document is kept and the root is null. Loading again replaces the
    // document held before.
    bool load(const char* text);
    TiXmlElement* getRoot() { return root_; }

    // Resolves `path` from `node` one segment at a time, each segment
    // naming the first child element of that name. Null for a null node or
    // path, a missing element, or a segment longer than 128 characters.
    static TiXmlElement* find(TiXmlNode* node, const char* path);
    // The next sibling of `node` named `name`; null when either is null.
    static TiXmlNode* nextSibling(TiXmlNode* node, const char* name);
    // The element's text (its first child when that is text); null for a
    // null element or one without text.
    static const char* getText(TiXmlElement* e);

private:
    void clear();

    TiXmlDocument* doc_;
    TiXmlElement* root_;
};

#endif
