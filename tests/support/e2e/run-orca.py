#!/usr/bin/python3
# Runs the system's Orca for one real-window test, as /usr/bin/orca does,
# with two differences for a shared test machine: it neither looks for nor
# takes the name of other Orca instances of the user (other tests run their
# own on buses of their own), and it starts no speech server (what Orca
# would say is read from its debug log's SPEECH OUTPUT lines).
#   run-orca.py --debug-file FILE -u PREFS_DIR
import importlib.machinery
import importlib.util
import sys

loader = importlib.machinery.SourceFileLoader("orca_launcher", "/usr/bin/orca")
module_description = importlib.util.spec_from_loader("orca_launcher", loader)
launcher = importlib.util.module_from_spec(module_description)
loader.exec_module(launcher)
launcher.otherOrcas = lambda: []
launcher.setProcessName = lambda name: False

from orca import settings  # noqa: E402

settings.speechServerFactory = "orvel_no_speech_server"
settings.speechFactoryModules = []

sys.argv = ["orca"] + sys.argv[1:]
sys.exit(launcher.main())
