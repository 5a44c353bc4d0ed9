/*
 * Fixed tables that give a source fewer requests and a request longer retry gaps the fuller the
 * window is.
 */
#include "requesttables.h"

namespace {

const int kSourceMaxReq[10] = {24, 20, 18, 16, 12, 8, 6, 6, 4, 4};
const int kFirstRetryGap[10] = {200, 220, 240, 260, 280, 300, 320, 340, 350, 350};
const int kRetryGap[10] = {400, 450, 500, 550, 600, 650, 700, 750, 800, 800};
// An empty window's values.
const int kEmptySourceMaxReq = 4;
const int kEmptyFirstRetryGap = 200;
const int kEmptyRetryGap = 400;

}  // namespace

// Decile 0 allows 24 requests, decile 9 only 4. Callers must not pass more than 9: only negatives
// are caught.
int RequestTables::sourceMaxRequests(int decile) { return decile < 0 ? kEmptySourceMaxReq : kSourceMaxReq[decile]; }

int RequestTables::firstRetryGap(int decile) { return decile < 0 ? kEmptyFirstRetryGap : kFirstRetryGap[decile]; }

int RequestTables::retryGap(int decile) { return decile < 0 ? kEmptyRetryGap : kRetryGap[decile]; }
