import haxe.macro.Context;
import haxe.macro.Expr;

/**
	Gives a movie its root functions as methods, and the speech movie its root variables.

	The document class is one the compiler derives from the standard library's flash.Boot, and it
	is sealed: a function assigned to the root at run time fails in a real player, and so does a
	variable the root does not declare. So the methods and variables are added to flash.Boot
	itself, which the document class extends; the methods forward to the movie's class. Run as
	`--macro RootMethods.install('menu')` or `--macro RootMethods.install('speech')`.
**/
class RootMethods {
	static var movie:String;

	public static function install(which:String) {
		if (which != "menu" && which != "speech")
			Context.error('no root methods for a movie named $which', Context.currentPos());
		movie = which;
		haxe.macro.Compiler.addGlobalMetadata("flash.Boot", "@:build(RootMethods.build())", false, true, false);
	}

	public static function build():Array<Field> {
		var fields = Context.getBuildFields();
		var cls = Context.getLocalClass().get();
		// flash.Boot's module also declares the subclass the document class comes from: only
		// the base class gets the methods, or the subclass would redeclare them.
		if (cls.pack.join(".") != "flash" || cls.name != "Boot")
			return fields;
		return fields.concat(movie == "speech" ? speech() : menu());
	}

	static function menu():Array<Field> {
		var root = macro class {
			public function quarn_set(title:Dynamic, search:Dynamic, counter:Dynamic, rows:Dynamic, highlighted:Dynamic, description:Dynamic,
					searchLabel:Dynamic, noMatches:Dynamic):Void {
				MenuMovie.set(this, title, search, counter, rows, highlighted, description, searchLabel, noMatches);
			}

			public function quarn_hide():Void {
				MenuMovie.hide(this);
			}

			public function quarn_images(list:Dynamic):Void {
				MenuMovie.setImages(this, list);
			}
		};
		return root.fields;
	}

	static function speech():Array<Field> {
		var root = macro class {
			/** 1 while the movie sets up, 2 once it is set up. **/
			public var speech_stage:Int = 1;

			/** "error " and the id of the last frame that failed; empty before any. **/
			public var speech_error:String = "";

			public function speech_frame(frame:Dynamic):Int {
				return SpeechMovie.frame(this, frame);
			}

			public function speech_hide():Void {
				SpeechMovie.hide(this);
			}
		};
		return root.fields;
	}
}
