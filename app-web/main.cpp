/*
 * Passes the arguments to runServer and returns its status.
 */
#include "app-web/server/ServerMain.h"

int main(int argc, char** argv) { return quillo::runServer(argc, argv); }
