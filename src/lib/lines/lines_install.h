#pragma once
// Puts this library's line drivers into the transport's protocol table (UDP as "TCPIP",
// "TCP" and "TCPV6") and joins the TCP driver, the tunnel client and the incoming server to
// one another. Call before the transport opens its first line: the transport keeps copies
// of a protocol's entries in every open line.

void QtlLinesInstall();
