// An empty program, linked statically: the floor of a process's start and
// exit, which bench/goals.py measures the executable against.
int main() { return 0; }
