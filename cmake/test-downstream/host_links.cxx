// The Host component links.
int main() { return 0; }
