// An in-process host on QTcpServer (127.0.0.1, port 0) that plays a login script.
#pragma once
