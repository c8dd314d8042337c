// The least that any program built like ours costs to start and end.
int main() {}
