/*
 * Hands the process arguments to quarnel_main and returns its exit status.
 */
#include "quarnel/driver.h"

int main(int argc, char** argv) { return quarnel::quarnel_main(argc, argv); }
