import ImageList.ImagePlacement;
import MenuPage.RowKind;

/**
	Tests of the movie's logic (no display code), run under the interpreter:

		haxe -cp src -cp test -main LogicTests --interp

	Prints each failure and exits with 1 when any test failed.
**/
class LogicTests {
	static var failures = 0;
	static var checks = 0;

	static function main() {
		rowsText();
		rowsTextLimits();
		counterText();
		highlightedRow();
		searchAndNoMatches();
		samePageAgain();
		imagesText();
		imagesTextBadLines();
		imageReuse();
		Sys.println('movie logic: $checks checks, $failures failed');
		Sys.exit(failures == 0 ? 0 : 1);
	}

	static function rowsText() {
		// The three-row page: an action, a checked box with a detail, a submenu.
		var rows = MenuPage.readRows("a\tApply\t\n1\tRemember\tyes\ns\tClothing\t");
		equal("3 rows", "Action Apply ''|CheckOn Remember 'yes'|Submenu Clothing ''", describeRows(rows));
		var cases = [
			["empty text", "", ""],
			["unchecked box", "0\tLights\toff", "CheckOff Lights 'off'"],
			["unknown kind reads as an action", "x\tOdd\t", "Action Odd ''"],
			["kind only", "s", "Submenu  ''"],
			["no detail field", "a\tLabel", "Action Label ''"],
			["TAB and CR in the detail become spaces", "a\tL\tone\ttwo\rthree", "Action L 'one two three'"],
			["CR in the label", "a\tA\rB\t", "Action A B ''"],
			["empty line between rows", "a\tA\t\n\na\tB\t", "Action A ''|Action  ''|Action B ''"],
			["non-ASCII labels", "1\tKhông có\tđã", "CheckOn Không có 'đã'"],
		];
		for (c in cases)
			equal(c[0], c[2], describeRows(MenuPage.readRows(c[1])));
	}

	static function rowsTextLimits() {
		var lines = [for (i in 0...14) 'a\tRow $i\t'];
		var rows = MenuPage.readRows(lines.join("\n"));
		equal("rows past the tenth are dropped", "10 Row 9", rows.length + " " + rows[rows.length - 1].label);
		var page = MenuPage.read(null, null, null, 42, null, null, null, null);
		equal("a number for the rows text reads as one row", "1 Action", page.rows.length + " " + page.rows[0].kind);
	}

	static function counterText() {
		var cases:Array<Array<Dynamic>> = [
			["3/12", "3/12", 2 / 11],
			["1/12", "1/12", 0.0],
			["12/12", "12/12", 1.0],
			["0/0", "0/0", -1.0],
			["1/1", "1/1", -1.0],
			["0/5", "0/5", -1.0],
			["", null, null],
			["3", null, null],
			["/", null, null],
			["3/", null, null],
			["a/b", null, null],
			["-1/2", null, null],
			["3/12/1", null, null],
			[" 3/12", null, null],
			["3/1234567890", null, null],
		];
		for (c in cases) {
			var counter = Counter.read(c[0]);
			equal('counter "${c[0]}"', c[1], counter == null ? null : counter.toString());
			if (counter != null)
				near('counter "${c[0]}" position', c[2], counter.fraction());
		}
		equal("counter argument null", null, MenuPage.read("", null, null, "", -1, "", "", "").counter);
	}

	static function highlightedRow() {
		var cases:Array<Array<Dynamic>> = [
			["first", 0, 0],
			["last", 2, 2],
			["none", -1, -1],
			["past the rows", 3, -1],
			["far past", 1 << 30, -1],
			["whole float", 1.0, 1],
			["fraction", 1.5, -1],
			["NaN", Math.NaN, -1],
			["digits", "2", 2],
			["text", "two", -1],
			["null", null, -1],
			["boolean", true, -1],
		];
		for (c in cases)
			equal('highlighted ${c[0]}', c[2], MenuPage.index(c[1], 3));
		var page = MenuPage.read("T", null, "0/0", "", 0, "", "", "");
		equal("highlight on a page without rows", -1, page.highlighted);
	}

	static function searchAndNoMatches() {
		var noSearch = MenuPage.read("Title", null, "0/0", "", -1, "Help", "Search:", "No matches");
		equal("no search field", "false '' null", noSearch.hasSearch + " '" + noSearch.searchText + "' " + noSearch.noMatches);
		var empty = MenuPage.read("Title", "zz", "0/0", "", -1, "", "Search:", "No matches");
		equal("search without matches", "true 'zz' No matches 0", empty.hasSearch + " '" + empty.searchText + "' " + empty.noMatches + " "
			+ empty.rows.length);
		var emptySearch = MenuPage.read("Title", "", "0/0", "", -1, "", "Search:", "No matches");
		equal("empty search text is a search field", "true No matches", emptySearch.hasSearch + " " + emptySearch.noMatches);
		var matches = MenuPage.read("Title", "app", "1/1", "a\tApply\t", 0, "", "Search:", "No matches");
		equal("search with matches", "null 0", matches.noMatches + " " + matches.highlighted);
		var page = MenuPage.read(null, null, null, null, null, "Line one\nline\ttwo", "Search:", null);
		equal("title null", "", page.title);
		equal("description unchanged", "Line one\nline\ttwo", page.description);
		equal("search label", "Search:", page.searchLabel);
	}

	static function samePageAgain() {
		var page:Array<Dynamic> = ["T", null, "1/2", "a\tA\t", 0, "", "Search:", "No matches"];
		var cases:Array<Array<Dynamic>> = [
			["same values", page, ["T", null, "1/2", "a\tA\t", 0, "", "Search:", "No matches"], true],
			["nothing shown", null, page, false],
			["other highlight", page, ["T", null, "1/2", "a\tA\t", 1, "", "Search:", "No matches"], false],
			["search field appears", page, ["T", "", "1/2", "a\tA\t", 0, "", "Search:", "No matches"], false],
			["fewer arguments", page, ["T"], false],
		];
		for (c in cases)
			equal('same page: ${c[0]}', c[3], MenuPage.sameArguments(c[1], c[2]));
	}

	static function imagesText() {
		var two = ImageList.read("img://a/one\t100\t200\t64\t32\nimg://a/two\t0.5\t-2.5\t1e2\t.5");
		equal("two pictures", "img://a/one 100,200 64x32|img://a/two 0.5,-2.5 100x0.5", describeImages(two));
		equal("empty text", "", describeImages(ImageList.read("")));
		equal("null", "", describeImages(ImageList.read(null)));
		equal("CR LF lines", "a 1,2 3x4|b 5,6 7x8", describeImages(ImageList.read("a\t1\t2\t3\t4\r\nb\t5\t6\t7\t8\r\n")));
		equal("TAB inside a url", "my pic.png 1,2 3x4", describeImages(ImageList.read("my\tpic.png\t1\t2\t3\t4")));
		equal("CR inside a url", "my pic.png 1,2 3x4", describeImages(ImageList.read("my\rpic.png\t1\t2\t3\t4")));
	}

	static function imagesTextBadLines() {
		// Each bad line is skipped; the good lines around it stay.
		var bad = [
			"too\tfew\t1\t2",
			"\t1\t2\t3\t4",
			"u\tnan\t2\t3\t4",
			"u\t1\tinf\t3\t4",
			"u\t1\t2\t1e999\t4",
			"u\t0x10\t2\t3\t4",
			"u\t 5\t2\t3\t4",
			"u\t\t2\t3\t4",
			"u\t1\t2\t0\t4",
			"u\t1\t2\t3\t-4",
			"u\t1\t2\t3\t4x",
			"u\t1.2.3\t2\t3\t4",
			"u\t+\t2\t3\t4",
			"",
		];
		for (line in bad) {
			var list = ImageList.read("first\t1\t1\t1\t1\n" + line + "\nlast\t2\t2\t2\t2");
			equal('bad line "$line"', "first 1,1 1x1|last 2,2 2x2", describeImages(list));
		}
	}

	static function imageReuse() {
		var list = ImageList.read("a\t0\t0\t1\t1\nb\t0\t0\t1\t1\na\t5\t5\t1\t1\nc\t0\t0\t1\t1");
		var cases:Array<Array<Dynamic>> = [
			["nothing shown", [], "-1,-1,-1,-1"],
			["same list", ["a", "b", "a", "c"], "0,1,2,3"],
			["reordered", ["c", "a", "b"], "1,2,-1,0"],
			["one of a kind shown", ["a"], "0,-1,-1,-1"],
			["none of them", ["x", "y"], "-1,-1,-1,-1"],
		];
		for (c in cases)
			equal('reuse ${c[0]}', c[2], ImageList.reuse(c[1], list).join(","));
	}

	static function describeRows(rows:Array<MenuPage.MenuRow>):String {
		return [for (r in rows) r.kind + " " + r.label + " '" + r.detail + "'"].join("|");
	}

	static function describeImages(list:Array<ImagePlacement>):String {
		return [for (p in list) p.url + " " + p.x + "," + p.y + " " + p.width + "x" + p.height].join("|");
	}

	static function equal<T>(name:String, expected:T, actual:T, ?pos:haxe.PosInfos) {
		checks++;
		if (expected != actual) {
			failures++;
			Sys.println('FAILED ${pos.lineNumber}: $name: expected ${quote(expected)}, got ${quote(actual)}');
		}
	}

	static function near(name:String, expected:Float, actual:Float, ?pos:haxe.PosInfos) {
		checks++;
		if (Math.abs(expected - actual) > 1e-12) {
			failures++;
			Sys.println('FAILED ${pos.lineNumber}: $name: expected $expected, got $actual');
		}
	}

	static function quote(value:Dynamic):String {
		return value == null ? "null" : '"' + StringTools.replace(StringTools.replace(Std.string(value), "\n", "\\n"), "\t", "\\t") + '"';
	}
}
