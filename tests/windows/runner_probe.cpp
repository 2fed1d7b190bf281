// Does nothing: scripts/wine-run runs it to learn whether programs of this
// build's architecture run here at all.
int main() {
  return 0;
}
