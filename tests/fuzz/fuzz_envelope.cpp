// The application's server replies, layer by layer as they arrive: the
// base64 envelope (plain, AES-256-CTR, zlib block, both), the zlib block
// on its own, the JSON text, then the logon and guide readers over the
// JSON. The first input byte picks the layer to start at.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include <json/value.h>

#include "datautil.h"
#include "fuzzquiet.h"
#include "initdatamanager.h"
#include "jsonutil.h"
#include "zlibutil.h"

namespace {

void readJson(const std::string& text) {
    Json::Value v;
    if (!JSONUtil::JSONObjectWithJSONData(text, &v)) return;
    std::string error;
    InitDataManager::checkLogonReply(v, &error);
    InitDataManager::subJiexiepg(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzQuiet();
    if (size < 1 || size > 256 * 1024) return 0;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string out;
    switch (data[0] % 3) {
        case 0:
            if (DataUtil::decodeData(rest, &out)) readJson(out);
            break;
        case 1:
            if (ZlibUtil::UnCompressWithLengthWithOutData(data + 1, size - 1, &out)) readJson(out);
            break;
        default:
            readJson(rest);
            break;
    }
    return 0;
}
