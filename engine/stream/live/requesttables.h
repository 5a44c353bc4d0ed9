// RequestTables: how many requests a source may have out and the retry
// gaps of a request, looked up by how full the chunk window is (its fill
// decile, 0 to 9; -1 for an empty window).
#ifndef TAVIK_REQUESTTABLES_H
#define TAVIK_REQUESTTABLES_H

class RequestTables {
public:
    static int sourceMaxRequests(int decile);
    static int firstRetryGap(int decile);
    static int retryGap(int decile);
};

#endif
