// The host of the test programs' shared precompiled header (cmake/Kelm.cmake).
int main() { return 0; }
