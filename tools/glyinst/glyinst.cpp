// STUB: replaced by the room's real implementation.
int main() { return 1; }
