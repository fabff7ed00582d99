import SpeechFrame.SpeechBox;

/**
	Tests of the speech movie's frame reader, run under the interpreter:

		haxe -cp speech -cp test -main SpeechTests --interp

	The frames come from test/speech_frames.txt, which the library's own tests write from its
	layout (quarn/ui/speech/frame_text_test.cpp): each case holds a frame text ("> " lines, one a
	box, with TAB, CR and backslash written \t, \r and \\) and the boxes the movie must read from
	it ("= " lines). Prints each failure and exits with 1 when any test failed.
**/
class SpeechTests {
	static inline var GOLDEN = "test/speech_frames.txt";
	// The golden file holds at least this many cases; fewer means it was not read.
	static inline var MIN_CASES = 6;

	static var failures = 0;
	static var checks = 0;

	static function main() {
		goldenFrames();
		badFrames();
		numbers();
		Sys.println('speech movie logic: $checks checks, $failures failed');
		Sys.exit(failures == 0 ? 0 : 1);
	}

	static function goldenFrames() {
		var cases = readGolden(sys.io.File.getContent(GOLDEN));
		equal("cases in the golden file", true, cases.length >= MIN_CASES);
		for (c in cases) {
			var frame = SpeechFrame.read(c.frame);
			equal('${c.name}: read', 0, frame.error);
			equal('${c.name}: boxes', c.boxes.join("\n"), [for (b in frame.boxes) b.describe()].join("\n"));
		}
	}

	static function badFrames() {
		var good = "b\t960\t500\t100\t100\t16777215\t200\t71\t22\tAnna\tHi";
		var cases:Array<Array<Dynamic>> = [
			["not a text", 42, 1],
			["null", null, 1],
			["ten fields", "b\t1\t2\t100\t100\t0\t64\t47\t0\t", 2],
			["twelve fields", good + "\textra", 2],
			["an empty line between boxes", good + "\n\n" + good, 2],
			["a trailing line feed", good + "\n", 2],
			["kind x", "x" + good.substr(1), 3],
			["kind B", "B" + good.substr(1), 3],
			["a fraction", "b\t1.5\t2\t100\t100\t0\t64\t47\t0\t\t", 4],
			["hexadecimal", "b\t0x10\t2\t100\t100\t0\t64\t47\t0\t\t", 4],
			["a space", "b\t 1\t2\t100\t100\t0\t64\t47\t0\t\t", 4],
			["empty number", "b\t\t2\t100\t100\t0\t64\t47\t0\t\t", 4],
			["2^31", "b\t2147483648\t2\t100\t100\t0\t64\t47\t0\t\t", 4],
			["a sign alone", "b\t-\t2\t100\t100\t0\t64\t47\t0\t\t", 4],
			["eleven boxes", [for (i in 0...11) good].join("\n"), 5],
		];
		for (c in cases) {
			var frame = SpeechFrame.read(c[1]);
			equal('bad frame ${c[0]}: error', c[2], frame.error);
			equal('bad frame ${c[0]}: nothing shown', 0, frame.boxes.length);
		}
		equal("empty frame", "0 0", SpeechFrame.read("").error + " " + SpeechFrame.read("").boxes.length);
		var ten = SpeechFrame.read([for (i in 0...10) good].join("\n"));
		equal("ten boxes", "0 10", ten.error + " " + ten.boxes.length);
		// Values past what the movie draws are held to it, never refused.
		var wild = SpeechFrame.read("s\t-5\t-7\t1000\t250\t-1\t-3\t99999999\t22\tN\ta\rb\r");
		equal("values held to their ranges", "s -5 -7 400 100 16777215 0 100000 22 \"N\" \"a|b|\"", wild.boxes[0].describe());
	}

	static function numbers() {
		var cases:Array<Array<Dynamic>> = [
			["0", 0], ["-1", -1], ["2147483647", 2147483647], ["-2147483648", -2147483648], ["007", 7],
			["+1", null], ["1e3", null], ["", null], ["12345678901", null], ["-2147483649", null],
		];
		for (c in cases)
			equal('number "${c[0]}"', c[1], SpeechFrame.number(c[0]));
	}

	static function readGolden(text:String):Array<GoldenCase> {
		var cases = [];
		var current:GoldenCase = null;
		var frameLines:Array<String> = [];
		function finish() {
			if (current != null) {
				current.frame = frameLines.join("\n");
				cases.push(current);
			}
			frameLines = [];
		}
		for (line in text.split("\n")) {
			if (StringTools.startsWith(line, "== ")) {
				finish();
				current = {name: line.substr(3), frame: "", boxes: []};
			} else if (StringTools.startsWith(line, "> ") && current != null) {
				frameLines.push(unescape(line.substr(2)));
			} else if (StringTools.startsWith(line, "= ") && current != null) {
				current.boxes.push(line.substr(2));
			}
		}
		finish();
		return cases;
	}

	static function unescape(text:String):String {
		var out = new StringBuf();
		var i = 0;
		while (i < text.length) {
			var c = text.charAt(i);
			if (c == "\\" && i + 1 < text.length) {
				var next = text.charAt(i + 1);
				out.add(next == "t" ? "\t" : (next == "r" ? "\r" : next));
				i += 2;
			} else {
				out.add(c);
				i++;
			}
		}
		return out.toString();
	}

	static function equal<T>(name:String, expected:T, actual:T, ?pos:haxe.PosInfos) {
		checks++;
		if (expected != actual) {
			failures++;
			Sys.println('FAILED ${pos.lineNumber}: $name: expected ${quote(expected)}, got ${quote(actual)}');
		}
	}

	static function quote(value:Dynamic):String {
		return value == null ? "null" : '"' + StringTools.replace(StringTools.replace(Std.string(value), "\n", "\\n"), "\t", "\\t") + '"';
	}
}

typedef GoldenCase = {
	name:String,
	frame:String,
	boxes:Array<String>
};
