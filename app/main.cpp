// Start-up of the kv5136 program (being written).
int main() { return 0; }
