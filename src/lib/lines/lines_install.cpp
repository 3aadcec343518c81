#include "lib/lines/lines_install.h"

#include "lib/lines/http_server.h"
#include "lib/lines/tcp_line.h"
#include "lib/lines/tunnel_client.h"
#include "lib/lines/udp_line.h"

void QtlLinesInstall() {
  QtlTcpInstall();
  TcpLineNeighbours neighbours = QtlTcpNeighbours();
  HttpSrvFillNeighbours(&neighbours);
  QtlTcpSetNeighbours(&neighbours);
  HttpClnInstall();
  QtlUdpInstall();
}
