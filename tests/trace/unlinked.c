/* A program that never loads the library: its trace is empty, and says why. */
int main(void) { return 0; }
