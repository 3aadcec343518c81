// One benchmark program for the library: the event path, then the small COM objects.
// Both take --seconds N (default 1) for each figure.

int EventBenchMain(int argc, char** argv);
int AuxObjectsBenchMain(int argc, char** argv);

int main(int argc, char** argv) {
  const int events = EventBenchMain(argc, argv);
  const int objects = AuxObjectsBenchMain(argc, argv);
  return events != 0 ? events : objects;
}
